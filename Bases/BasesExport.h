#pragma once

// The Bases layer is linked statically into the shared library. The few of its classes that the
// public headers hand to applications (SerialBuffer, SysLog) must leave the library with it.
#if defined(_WIN32)
#define VORN_BASES_API __declspec(dllexport)
#else
#define VORN_BASES_API __attribute__((visibility("default")))
#endif
