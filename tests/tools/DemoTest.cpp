#include "VorncatProcess.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The demo exercises every transport on this machine and prints one row per transport; it
// passes only when every row passes, and it finishes well within its bounds.
TEST(VorncatDemo, PrintsOnePassingRowPerTransportAndEndsWithZero) {
    std::string output, errors;
    auto start = std::chrono::steady_clock::now();
    int code = RunVorncat({"demo"}, &errors, &output, std::chrono::seconds(90));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 0) << output << errors;
    EXPECT_LT(took, std::chrono::seconds(60)) << output;

    std::istringstream lines(output);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    for (const char* column : {"transport", "exchanged", "bytes", "round trip", "result"}) {
        EXPECT_NE(line.find(column), std::string::npos) << line;
    }
    std::vector<std::string> rows;
    while (std::getline(lines, line) && line.find("transports passed") == std::string::npos) {
        rows.push_back(line);
    }
    const char* transports[] = {"heap://",    "shm://",    "net.tcp://",
                                "net.udp://", "serial://", "net.http://"};
    ASSERT_EQ(rows.size(), 6u) << output;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].find(transports[i]), 0u) << rows[i];
        EXPECT_NE(rows[i].find("  pass"), std::string::npos) << rows[i];
    }
    EXPECT_NE(output.find("6 of 6 transports passed"), std::string::npos) << output;
}

}  // namespace
