/*
 * Turns an application's object name into a system name of bounded length by hashing it twice with
 * different seeds, so processes that pass the same kind and name meet at one object.
 * DeriveObjectName checks nothing itself; ValidObjectName has to pass first.
 */
#include "Bases/NamedObjectName.h"

#include <cinttypes>
#include <cstdio>
#include <cwchar>

namespace Vorn {

namespace {

std::uint64_t HashUnits(const std::wstring& name, std::uint64_t seed) {
    std::uint64_t hash = 14695981039346656037ull ^ seed;
    for (wchar_t unit : name) {
        std::uint32_t value = static_cast<std::uint32_t>(unit);
        // Four bytes per unit, lowest first, whatever the width of wchar_t: 'a' feeds 61, 0, 0, 0.
        for (int i = 0; i < 4; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
}

}  // namespace

const char* ObjectKindText(NamedObject::Kind kind) {
    switch (kind) {
        case NamedObject::KindShm:
            return "shm";
        case NamedObject::KindMutex:
            return "mutex";
        case NamedObject::KindEvent:
            return "event";
    }
    return "unknown";
}

bool ValidObjectName(const wchar_t* name) {
    if (name == nullptr) return false;
    // The bound stops the scan one unit past the limit, so an overlong name counts as
    // MaxNameLength + 1 and fails.
    size_t length = wcsnlen(name, NamedObject::MaxNameLength + 1);
    return length > 0 && length <= NamedObject::MaxNameLength;
}

std::string DeriveObjectName(NamedObject::Kind kind, const std::wstring& name) {
    // Two zero-padded halves of 16 digits and the terminator.
    char hash[33];
    std::snprintf(hash, sizeof hash, "%016" PRIx64 "%016" PRIx64, HashUnits(name, 0),
                  HashUnits(name, 0x9e3779b97f4a7c15ull));
    return std::string(ObjectKindText(kind)) + "." + hash;
}

}  // namespace Vorn
