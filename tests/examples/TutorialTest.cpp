// The programs of docs/tutorial.md: each one runs and says what the tutorial says it does, and
// every code block the tutorial marks as a file's text is that file's text, so the two cannot
// drift apart.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ComService/Support/RawSockets.h"
#include "Platform/ComService/Support/UniqueName.h"

namespace {

const std::string kSource = VORN_SOURCE_DIR;

struct Outcome {
    int exitCode;
    std::string output;
};

// The program's standard output and exit code; a program that hangs is ended after a minute.
Outcome RunProgram(const std::string& program, const std::string& argument) {
    const std::string command = "timeout 60 '" + std::string(VORN_TUTORIAL_BIN) + "/tutorial-" +
                                program + "' '" + argument + "'";
    Outcome run{-1, ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[256];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        run.output.append(chunk, got);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string FreeTcpPort() { return std::to_string(Vorn::NetTest::FreePort(SOCK_STREAM)); }

// A fresh name for each run, a run that is tried again included.
std::string UniqueName(const std::string& program) {
    const std::wstring name = Vorn::Testing::UniqueName("tutorial-" + program);
    return std::string(name.begin(), name.end());
}

TEST(TutorialTest, ProgramsRunAsTheTutorialSays) {
    struct Case {
        std::string program;
        std::string (*address)(const std::string& program);
        const char* output;
    };
    const Case cases[] = {
        {"echo", [](const std::string&) { return FreeTcpPort(); }, "echoed: hello\n"},
        {"echo-heap", UniqueName, "echoed: hello\n"},
        {"echo-shm", UniqueName, "echoed: hello\n"},
        {"framed-echo", [](const std::string&) { return FreeTcpPort(); },
         "message: one\nmessage: two\nmessage: three\n"},
    };
    for (const Case& c : cases) {
        // A free TCP port may be taken by someone else before the program listens: try again.
        Outcome run{1, ""};
        for (int attempt = 0; attempt < 3 && run.exitCode == 1; ++attempt) {
            run = RunProgram(c.program, c.address(c.program));
        }
        EXPECT_EQ(0, run.exitCode) << c.program;
        EXPECT_EQ(c.output, run.output) << c.program;
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether every line of `excerpt` is a line of `text`, in the same order.
bool IsExcerptOf(const std::string& excerpt, const std::string& text) {
    const std::vector<std::string> lines = Lines(text);
    auto next = lines.begin();
    for (const std::string& line : Lines(excerpt)) {
        next = std::find(next, lines.end(), line);
        if (next == lines.end()) return false;
        ++next;
    }
    return true;
}

// A block that quotes a whole file is introduced by the line <!-- file: PATH --> right before its
// ```cpp fence; one that quotes some of a file's lines, in order, by <!-- from: PATH -->.
TEST(TutorialTest, CodeBlocksAreTheFilesText) {
    const std::vector<std::string> doc = Lines(ReadFile(kSource + "/docs/tutorial.md"));
    const std::string whole = "<!-- file: ";
    const std::string some = "<!-- from: ";
    std::map<std::string, int> quoted;
    for (size_t i = 0; i < doc.size(); ++i) {
        const bool isWhole = doc[i].compare(0, whole.size(), whole) == 0;
        if (!isWhole && doc[i].compare(0, some.size(), some) != 0) continue;
        const std::string path = doc[i].substr(whole.size(), doc[i].size() - whole.size() - 4);
        ASSERT_LT(i + 1, doc.size());
        ASSERT_EQ("```cpp", doc[++i]) << path;
        std::string block;
        while (++i < doc.size() && doc[i] != "```") block += doc[i] + "\n";
        const std::string file = ReadFile(kSource + "/" + path);
        if (isWhole) {
            EXPECT_EQ(file, block) << path << " differs from its quote";
        } else {
            EXPECT_TRUE(IsExcerptOf(block, file)) << path << " does not hold these lines:\n"
                                                  << block;
        }
        ++quoted[path];
    }
    for (const char* program : {"echo", "echo-heap", "echo-shm", "framed-echo"}) {
        EXPECT_EQ(1, quoted[std::string("examples/tutorial/") + program + ".cpp"]) << program;
    }
}

}  // namespace
