// The demo settings file that run.sh writes for the program: four modules at
// addresses 1-4 on the simulated bus, with the device's own calibration.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(QT_TESTCASE_SOURCEDIR) / "../tools/sim/write-demo-config.sh";

int RunScript(const fs::path &target, const std::string &port)
{
    const std::string cmd = "'" + kScript.string() + "' '" + target.string() + "' '" + port + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const fs::path &file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("k2demo-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(DemoConfig, NamesFourModulesOnTheSimulatedBus)
{
    TempDir dir;
    const fs::path file = dir.path / "program" / "config.ini";
    ASSERT_EQ(RunScript(file, "5123"), 0);
    const auto lines = Lines(file);

    std::vector<std::string> expected = {"[Common]",           "Modules count=4",   "SearchHost=127.0.0.1",
                                         "SearchPort=5123",    "RemoveTaskBar=0",   "StretchOnAllScreens=0"};
    const char *colors[] = {"255", "65280", "16776960", "65535"};
    for (int n = 1; n <= 4; ++n) {
        const std::string s = std::to_string(n);
        expected.push_back("[UserConf " + s + "]");
        for (const char *k : {"K1Ic", "K1Id", "K1U", "K1Add"})
            expected.push_back(std::string(k) + "=10000");
        for (const char *k : {"BIc", "BId", "BU", "BAdd"})
            expected.push_back(std::string(k) + "=0");
        for (const char *k : {"DIc", "DId", "DU", "DAdd"})
            expected.push_back(std::string(k) + "=6");
        expected.push_back("[Connection" + s + "]");
        expected.push_back("ConnectString=LAN:127.0.0.1:5123");
        expected.push_back("address=" + s);
        expected.push_back("[Interface" + s + "]");
        expected.push_back(std::string("GraphColor=") + colors[n - 1]);
    }
    EXPECT_EQ(lines, expected);
}

TEST(DemoConfig, RefusesABadPortAndWritesNothing)
{
    TempDir dir;
    const fs::path file = dir.path / "config.ini";
    for (const char *port : {"", "abc", "0", "70000", "50; rm -rf x"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(RunScript(file, port), 2);
        EXPECT_FALSE(fs::exists(file));
    }
}
