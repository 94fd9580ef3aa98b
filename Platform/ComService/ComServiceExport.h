#pragma once

// Marks what the shared library exports; everything else stays hidden inside it.
#if defined(_WIN32)
#if defined(VORN_COMSERVICE_BUILDING)
#define VORN_COMSERVICE_API __declspec(dllexport)
#else
#define VORN_COMSERVICE_API __declspec(dllimport)
#endif
#else
#define VORN_COMSERVICE_API __attribute__((visibility("default")))
#endif
