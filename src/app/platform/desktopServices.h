#pragma once

// Registers the desktop's platform services at program start: OS query, path provider, URL
// launcher and download manager (with desktop notifications). They are dropped again when the
// application object goes, before Qt's own teardown.
namespace orvo {

void registerDesktopServices();

} // namespace orvo
