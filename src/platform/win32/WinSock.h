#pragma once
// Winsock for the program's own Windows code. Where <windows.h> comes first, it comes
// lean (as WinApi.h includes it), without the old winsock.h that would clash.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
// winsock2.h before ws2tcpip.h.
#include <ws2tcpip.h>
