#pragma once

#include <QString>
#include <vector>

// QR encoding (libqrencode) without any drawing, shared by the program's QR code and the
// catalogue server's install pages.
namespace orvo {

// The modules of one encoded QR symbol; empty when the text fits no symbol.
struct QrMatrix
{
    int version = 0;
    int size = 0;           // modules per side
    std::vector<bool> dark; // row by row, size * size

    bool isEmpty() const { return size == 0; }
    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
};

// Encodes text (UTF-8 bytes) at error-correction level L, in the smallest version that is at
// least minVersion and holds the text.
QrMatrix encodeQr(const QString &text, int minVersion);

} // namespace orvo
