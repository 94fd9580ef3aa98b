#include <new>

#include "Bases/NamedObject.h"
#include "Bases/NamedObjectName.h"

// The entry points of a named object, the same on every system: the name is checked here, the
// system's part (TakeLocked) is in NamedObject.cpp and NamedObjectWin32.cpp.
namespace Vorn {

NamedObject* NamedObject::Create(Kind kind, const wchar_t* name, uint64 payloadSize,
                                 const Initializer& init) {
    if (payloadSize == 0) return nullptr;
    return Take(kind, name, payloadSize, &init);
}

NamedObject* NamedObject::Open(Kind kind, const wchar_t* name, uint64 payloadSize) {
    return Take(kind, name, payloadSize, nullptr);
}

NamedObject* NamedObject::Take(Kind kind, const wchar_t* name, uint64 payloadSize,
                               const Initializer* init) {
    if (!ValidObjectName(name)) return nullptr;
    try {
        return TakeLocked(kind, name, payloadSize, init);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace Vorn
