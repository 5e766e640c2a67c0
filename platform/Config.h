// The one place where the target system is decided; everything else tests these macros.
#pragma once

#if defined(_WIN32)
#define ULVAR_WINDOWS 1
#define ULVAR_POSIX 0
#else
#define ULVAR_WINDOWS 0
#define ULVAR_POSIX 1
#endif
