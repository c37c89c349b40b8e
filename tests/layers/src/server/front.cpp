// The server shares only the catalogue library with the app.
#include "pages/screen.h"
