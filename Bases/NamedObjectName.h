#pragma once

#include <cstdint>
#include <string>

#include "Bases/NamedObject.h"

namespace Vorn {

// What both forms of NamedObject share about names: which application names are taken, and the
// system name derived from one, "<kind>.<32 hex digits>", in which no application text appears.
bool ValidObjectName(const wchar_t* name);
std::string DeriveObjectName(NamedObject::Kind kind, const std::wstring& name);
const char* ObjectKindText(NamedObject::Kind kind);

}  // namespace Vorn
