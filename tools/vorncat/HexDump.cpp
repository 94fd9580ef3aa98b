#include "HexDump.h"

#include <cstdio>

namespace vorncat {

std::string HexDump(const unsigned char* data, Vorn::uint64 size, Vorn::uint64 offset) {
    std::string out;
    char field[32];
    for (Vorn::uint64 line = 0; line < size; line += 16) {
        std::snprintf(field, sizeof field, "%08llx ",
                      static_cast<unsigned long long>(offset + line));
        out += field;
        std::string text;
        for (Vorn::uint64 i = line; i < line + 16; ++i) {
            // A wider gap splits the line into two groups of eight.
            if (i == line + 8) out += ' ';
            if (i < size) {
                std::snprintf(field, sizeof field, " %02x", data[i]);
                out += field;
                text += data[i] >= 0x20 && data[i] < 0x7f ? static_cast<char>(data[i]) : '.';
            } else {
                // As wide as one " %02x" field, so the text column of a short last line stays
                // aligned.
                out += "   ";
            }
        }
        out += "  |" + text + "|\n";
    }
    return out;
}

}  // namespace vorncat
