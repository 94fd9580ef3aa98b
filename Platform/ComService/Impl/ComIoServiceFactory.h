#pragma once

#include <functional>

namespace Vorn {

class ComIoService;

// Makes the transport object of a type number. Each transport adds its one case to Create; the
// service owns what Create returns.
class ComIoServiceFactory {
public:
    typedef std::function<ComIoService*(int type)> Maker;

    // A new transport object that records `type`; null for a number without a transport. What
    // the transport's constructor throws (out of memory, no system resource) passes to the
    // caller, AddIoService, which turns it into 102.
    static ComIoService* Create(int type);

    // For tests of the library's own classes only: from now on Create(type) calls `maker`
    // instead of the built-in case; an empty maker restores the built-in case. Not guarded:
    // call it from the test's thread while no service creates transports.
    static void SetMakerForTests(int type, Maker maker);

private:
    static ComIoService* CreateBuiltIn(int type);
};

}  // namespace Vorn
