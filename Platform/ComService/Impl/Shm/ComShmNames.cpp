/*
 * Joins fixed prefixes with an address, or with a process id and a serial, so that two processes
 * given the same values arrive at the same name.
 */
#include "Platform/ComService/Impl/Shm/ComShmNames.h"

namespace Vorn {

namespace {

const wchar_t* const ListenerPrefix = L"Vorn ComService Shm Listener - ";
const wchar_t* const SessionPrefix = L"Vorn ComService Shm Session - ";
const wchar_t* const DoorbellPrefix = L"Vorn ComService Shm Doorbell - ";

std::wstring RoleText(ComShmNames::Role role) {
    return role == ComShmNames::Server ? L"Server" : L"Client";
}

// The kind stands before the role: address "a" with " Mutex" and Server ends in "- a Mutex
// (Server)".
std::wstring ChannelName(const std::wstring& address, const wchar_t* kind, ComShmNames::Role role) {
    return SessionPrefix + address + kind + L" (" + RoleText(role) + L")";
}

}  // namespace

// The longest names are those of a channel's mutex and event: 30 characters of prefix, 209 of
// address, 6 of " Mutex" and 9 of " (Server)" make 254.
bool ComShmNames::IsUsableAddress(const std::wstring& address) {
    return address.size() <= MaxAddressLength;
}

std::wstring ComShmNames::ListenerBlock(const std::wstring& address) {
    return ListenerPrefix + address;
}

std::wstring ComShmNames::ListenerMutex(const std::wstring& address) {
    return ListenerPrefix + address + L" Mutex";
}

std::wstring ComShmNames::ListenerEvent(const std::wstring& address) {
    return ListenerPrefix + address + L" Event";
}

std::wstring ComShmNames::ChannelBlock(const std::wstring& address, Role role) {
    return ChannelName(address, L"", role);
}

std::wstring ComShmNames::ChannelMutex(const std::wstring& address, Role role) {
    return ChannelName(address, L" Mutex", role);
}

std::wstring ComShmNames::ChannelEvent(const std::wstring& address, Role role) {
    return ChannelName(address, L" Event", role);
}

// The space keeps the numbers apart: process 12 with serial 3 gives "12 3", process 1 with serial
// 23 gives "1 23".
std::wstring ComShmNames::Doorbell(std::uint32_t processId, std::uint32_t serial) {
    return DoorbellPrefix + std::to_wstring(processId) + L" " + std::to_wstring(serial);
}

}  // namespace Vorn
