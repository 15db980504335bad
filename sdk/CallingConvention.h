#pragma once
// How the host and the effect call each other.
//
// - The three exports and the host callback are cdecl.
// - Table operations are C++ member functions of the effect. On 32-bit Windows that is thiscall (object in
//   ECX, callee pops the arguments), which MinGW uses for member functions by default; elsewhere the object
//   is an ordinary first argument. A host calling a table entry through a plain function pointer must use
//   SBZ_MEMBERCALL on that pointer type.

#if defined(_WIN32) && defined(__i386__)
#define SBZ_CDECL __attribute__((cdecl))
#define SBZ_MEMBERCALL __attribute__((thiscall))
#else
#define SBZ_CDECL
#define SBZ_MEMBERCALL
#endif

#if defined(_WIN32)
#define SBZ_EXPORT extern "C" __declspec(dllexport)
#else
#define SBZ_EXPORT extern "C" __attribute__((visibility("default")))
#endif
