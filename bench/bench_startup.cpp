// Start-up figure: the real Kestrano2 started in a fresh program folder (so
// both databases and config.ini are made new) on an X server, timed from the
// process start until the X server maps its main window (target: under one
// second). Also reports how long the orderly end after SIGTERM takes, and,
// with a large config.ini, the program's peak memory. $K2_BENCH_PROGRAM
// names another build of the program to compare.
//
// Uses $DISPLAY when set, else starts its own Xvfb. Needs build/program/
// Kestrano2 (built with the rest). The map is seen as an X event, through
// libX11 loaded at run time.
#include "Version.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kShowLimit = std::chrono::seconds(20);

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "bench_startup: %s\n", what.c_str());
    std::exit(1);
}

// The caption the main window shows: "Kestrano , ver. a.b.c.d".
std::string Caption()
{
    std::string v = K2_VERSION;
    int dots = 0;
    for (char c : v)
        dots += c == '.';
    for (; dots < 3; ++dots)
        v += ".0";
    return "Kestrano , ver. " + v;
}

// Runs a program with stdout and stderr dropped; its pid.
pid_t Spawn(const std::vector<std::string> &argv, const fs::path &cwd, int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        if (keepFd >= 0)
            ::fcntl(keepFd, F_SETFD, 0);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The display to use: $DISPLAY, else an Xvfb of our own for the whole run.
class XServer {
public:
    XServer()
    {
        if (const char *d = std::getenv("DISPLAY"); d && *d)
            return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            Fail("pipe");
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                      {}, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            Fail("Xvfb did not start");
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~XServer()
    {
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            Wait(xvfb_);
        }
    }

private:
    pid_t xvfb_ = -1;
};

// Watches the root window for children being mapped.
class MapWatcher {
public:
    MapWatcher()
    {
        lib_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib_)
            Fail("libX11.so.6 cannot be loaded");
        Load(openDisplay_, "XOpenDisplay");
        Load(defaultRoot_, "XDefaultRootWindow");
        Load(selectInput_, "XSelectInput");
        Load(pending_, "XPending");
        Load(nextEvent_, "XNextEvent");
        Load(fetchName_, "XFetchName");
        Load(free_, "XFree");
        Load(connection_, "XConnectionNumber");
        Load(sync_, "XSync");
        Load(closeDisplay_, "XCloseDisplay");
        display_ = openDisplay_(nullptr);
        if (!display_)
            Fail("cannot open the X display");
        selectInput_(display_, defaultRoot_(display_), SubstructureNotifyMask);
        sync_(display_, False);
    }
    ~MapWatcher()
    {
        closeDisplay_(display_);
        ::dlclose(lib_);
    }

    // Drops what happened so far.
    void Clear()
    {
        sync_(display_, False);
        XEvent e;
        while (pending_(display_) > 0)
            nextEvent_(display_, &e);
    }

    // Blocks until a top-level window titled `caption` is mapped; false when
    // the time runs out first.
    bool WaitForMap(const std::string &caption, Clock::time_point deadline)
    {
        for (;;) {
            while (pending_(display_) > 0) {
                XEvent e;
                nextEvent_(display_, &e);
                if (e.type == MapNotify && Named(e.xmap.window, caption))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{connection_(display_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }

private:
    template <class F>
    void Load(F &f, const char *name)
    {
        f = reinterpret_cast<F>(::dlsym(lib_, name));
        if (!f)
            Fail(std::string("libX11 lacks ") + name);
    }

    bool Named(Window w, const std::string &caption)
    {
        char *name = nullptr;
        if (!fetchName_(display_, w, &name) || !name)
            return false;
        const bool same = caption == name;
        free_(name);
        return same;
    }

    void *lib_ = nullptr;
    ::Display *display_ = nullptr;
    ::Display *(*openDisplay_)(const char *) = nullptr;
    Window (*defaultRoot_)(::Display *) = nullptr;
    int (*selectInput_)(::Display *, Window, long) = nullptr;
    int (*pending_)(::Display *) = nullptr;
    int (*nextEvent_)(::Display *, XEvent *) = nullptr;
    Status (*fetchName_)(::Display *, Window, char **) = nullptr;
    int (*free_)(void *) = nullptr;
    int (*connection_)(::Display *) = nullptr;
    int (*sync_)(::Display *, Bool) = nullptr;
    int (*closeDisplay_)(::Display *) = nullptr;
};

// build/program/Kestrano2, or the program $K2_BENCH_PROGRAM names (another
// build, to compare).
fs::path ProgramFile()
{
    if (const char *other = std::getenv("K2_BENCH_PROGRAM"); other && *other)
        return other;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path program = self.parent_path().parent_path() / "program" / "Kestrano2";
    if (!fs::exists(program))
        Fail(program.string() + " is not built");
    return program;
}

// One start in a fresh program folder holding `config` as config.ini (none
// when empty): the time until the main window is mapped, the orderly end
// after SIGTERM, and the program's peak resident memory.
struct TStartFigures {
    double showMs = 0, exitMs = 0, peakRssMb = 0;
};

TStartFigures StartOnce(const std::string &config)
{
    static XServer server;
    static MapWatcher watcher;
    const fs::path program = ProgramFile();
    char tmpl[] = "/tmp/k2-bench-startup-XXXXXX";
    if (!::mkdtemp(tmpl))
        Fail("mkdtemp");
    const fs::path folder = tmpl;
    fs::copy_file(program, folder / "Kestrano2");
    if (!config.empty()) {
        FILE *f = std::fopen((folder / "config.ini").c_str(), "wb");
        if (!f || std::fwrite(config.data(), 1, config.size(), f) != config.size())
            Fail("config.ini not written");
        std::fclose(f);
    }

    watcher.Clear();
    const auto start = Clock::now();
    const pid_t pid = Spawn({(folder / "Kestrano2").string()}, folder);
    if (!watcher.WaitForMap(Caption(), start + kShowLimit)) {
        ::kill(pid, SIGKILL);
        Wait(pid);
        Fail("the main window did not show within the limit");
    }
    TStartFigures f;
    const auto shown = Clock::now();
    f.showMs = std::chrono::duration<double, std::milli>(shown - start).count();
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    f.exitMs = std::chrono::duration<double, std::milli>(Clock::now() - shown).count();
    f.peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("Kestrano2 did not end cleanly after SIGTERM");
    if (!fs::exists(folder / "Methods.db") || !fs::exists(folder / "AKB.db") || !fs::exists(folder / "config.ini"))
        Fail("the program folder lacks its files");
    fs::remove_all(folder);
    return f;
}

void BM_StartupToShownMainWindow(benchmark::State &state)
{
    double exitMs = 0;
    for (auto _ : state) {
        const TStartFigures f = StartOnce({});
        state.SetIterationTime(f.showMs / 1000.0);
        exitMs += f.exitMs;
    }
    state.counters["exit_after_sigterm_ms"] = benchmark::Counter(exitMs / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_StartupToShownMainWindow)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A config.ini of the given size in KiB, of settings text (a station's
// sections, then notes): one just under the 1 MiB a settings file may have,
// read as usual, and ten times that, which is refused at once.
void BM_StartupWithALargeConfig(benchmark::State &state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
    std::string config = "[Common]\nModules count=4\nRemoveTaskBar=0\nStretchOnAllScreens=0\n";
    for (int n = 1; n <= 4; ++n)
        config += "[Connection" + std::to_string(n) + "]\nConnectString=LAN:127.0.0.1:1\naddress=" +
                  std::to_string(n) + "\n";
    for (int i = 0; config.size() < size; ++i)
        config += "[Notes " + std::to_string(i) + "]\nline=" + std::string(60, 'x') + "\n";
    config.resize(size);
    double exitMs = 0, rss = 0;
    for (auto _ : state) {
        const TStartFigures f = StartOnce(config);
        state.SetIterationTime(f.showMs / 1000.0);
        exitMs += f.exitMs;
        rss = std::max(rss, f.peakRssMb);
    }
    state.counters["exit_after_sigterm_ms"] = benchmark::Counter(exitMs / static_cast<double>(state.iterations()));
    state.counters["peak_rss_mb"] = benchmark::Counter(rss);
}

BENCHMARK(BM_StartupWithALargeConfig)
    ->Arg(1000)
    ->Arg(10 * 1024)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
