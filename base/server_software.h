#pragma once
// The name and release the server shows in its Server header and as
// SERVER_SOFTWARE, and `korvane --version` the release: one text, made
// from the project version the build defines (KORVANE_VERSION).
#define KORVANE_SERVER_SOFTWARE "Korvane/" KORVANE_VERSION
