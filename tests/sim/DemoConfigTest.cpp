// The demo settings file that run.sh writes for the program: four modules at
// addresses 1-4 on the simulated bus, with the device's own calibration.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Texts are built by appending: gcc 12 at -O3 warns falsely about
// "literal" + std::string and about vectors of strings growing.
void Append(std::string &out, std::initializer_list<std::string_view> parts)
{
    for (std::string_view p : parts)
        out.append(p);
}

std::string Cat(std::initializer_list<std::string_view> parts)
{
    std::string out;
    Append(out, parts);
    return out;
}

// The script sits beside the test sources, and QT_TESTCASE_SOURCEDIR is the macro that names that
// folder.
const fs::path kScript = fs::path(QT_TESTCASE_SOURCEDIR) / "../tools/sim/write-demo-config.sh";

int RunScript(const fs::path &target, const std::string &port)
{
    // Each argument is wrapped in single quotes, so a port such as "50; rm -rf x" reaches the
    // script as one argument. Standard error is thrown away.
    const std::string cmd = Cat({"'", kScript.string(), "' '", target.string(), "' '", port, "' 2>/dev/null"});
    const int status = std::system(cmd.c_str());
    // A script that does not exit normally yields -1, which matches no expected code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file's non-empty lines, each ended by a line break.
std::string Lines(const fs::path &file)
{
    std::ifstream in(file);
    std::string lines;
    // Blank lines are skipped, so the comparison ignores the spacing between sections.
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.append(line).append("\n");
    return lines;
}

struct TempDir {
    // The process id keeps concurrent test processes in separate folders, and the destructor
    // removes the folder with all its contents.
    fs::path path = fs::temp_directory_path() / Cat({"k2demo-", std::to_string(::getpid())});
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(DemoConfig, NamesFourModulesOnTheSimulatedBus)
{
    TempDir dir;
    // The program folder is not made by TempDir, so the script has to create it.
    const fs::path file = dir.path / "program" / "config.ini";
    ASSERT_EQ(RunScript(file, "5123"), 0);
    const auto lines = Lines(file);

    std::string expected =
        "[Common]\nModules count=4\nSearchHost=127.0.0.1\nSearchPort=5123\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
    // One graph colour per module, in address order.
    const char *colors[] = {"255", "65280", "16776960", "65535"};
    for (int n = 1; n <= 4; ++n) {
        const std::string s = std::to_string(n);
        Append(expected, {"[UserConf ", s, "]\n"});
        for (const char *k : {"K1Ic", "K1Id", "K1U", "K1Add"})
            Append(expected, {k, "=10000\n"});
        for (const char *k : {"BIc", "BId", "BU", "BAdd"})
            Append(expected, {k, "=0\n"});
        for (const char *k : {"DIc", "DId", "DU", "DAdd"})
            Append(expected, {k, "=6\n"});
        // All modules share the host and the port passed to the script and differ only by address.
        Append(expected, {"[Connection", s, "]\n", "ConnectString=LAN:127.0.0.1:5123\n", "address=", s, "\n"});
        Append(expected, {"[Interface", s, "]\n", "GraphColor=", colors[n - 1], "\n"});
    }
    EXPECT_EQ(lines, expected);
}

TEST(DemoConfig, RefusesABadPortAndWritesNothing)
{
    TempDir dir;
    const fs::path file = dir.path / "config.ini";
    // An empty port, a non-number, zero, one out of range, and one carrying a shell command must
    // all end with exit code 2 and no file written.
    for (const char *port : {"", "abc", "0", "70000", "50; rm -rf x"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(RunScript(file, port), 2);
        EXPECT_FALSE(fs::exists(file));
    }
}
