// Makes one named block and drops it again; exits 0 when both worked.
#include <unistd.h>

#include <string>

#include "Bases/Shm.h"

int main() {
    Vorn::Shm shm;
    std::wstring name = L"bases fresh process " + std::to_wstring(getpid());
    if (!shm.Create(1, name, 0, 1)) return 1;
    shm.Close();
    return 0;
}
