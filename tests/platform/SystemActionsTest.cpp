/*
 * Tests of the platform actions. DesktopExecValue quotes a program path for an Exec line.
 * RealSystemActions, rooted at a temporary folder instead of the user's config folder, writes and
 * removes autostart entries, starts programs and reports the computer name. The global Sys()
 * refuses to act while nothing is installed, and a FakeSystemActions becomes Sys() for as long as
 * it exists.
 */
#include "platform/SystemActions.h"

#include "common/FakeSystemActions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SystemActions, DesktopExecQuotesThePath)
{
    // Each row pairs a path with the value expected after it. The path is wrapped in double
    // quotes; a quote, dollar, backtick or backslash gets an escaping backslash, and that
    // backslash is itself doubled. So one backslash becomes four, `"` becomes `\\"`, and `%`
    // becomes `%%`. Spaces and Cyrillic letters stay as they are inside the quotes.
    struct Row {
        const char *program, *exec;
    } rows[] = {
        {"/opt/k2/Kestrano2", R"("/opt/k2/Kestrano2")"},
        {"/home/op/Лаборатория 1/Kestrano2", R"("/home/op/Лаборатория 1/Kestrano2")"},
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/100%/k", R"("/100%%/k")"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(DesktopExecValue(QString::fromUtf8(r.program)), QString::fromUtf8(r.exec)) << r.program;
}

TEST(SystemActions, AutostartEntryInARedirectedConfigFolder)
{
    QTemporaryDir home;
    // The entry goes to <root>/autostart/<name>.desktop, so the test never touches the real
    // autostart folder.
    RealSystemActions real(home.path());
    const QString file = home.path() + "/autostart/Kestrano2.desktop";
    EXPECT_EQ(real.AutostartFile("Kestrano2"), file);
    EXPECT_FALSE(real.IsAutostart("Kestrano2"));

    // A path with a space must come out quoted on the Exec line.
    ASSERT_TRUE(real.SetAutostart("Kestrano2", "/opt/k2 new/Kestrano2", true));
    EXPECT_TRUE(real.IsAutostart("Kestrano2"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/k2 new/Kestrano2\"\n")) << text.toStdString();

    // Moving the program and ticking again rewrites the path.
    ASSERT_TRUE(real.SetAutostart("Kestrano2", "/srv/Kestrano2", true));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("\nExec=\"/srv/Kestrano2\"\n"));
    f.close();

    // Unticking deletes the file; unticking again, even with an empty path, still succeeds because
    // nothing is left to remove.
    EXPECT_TRUE(real.SetAutostart("Kestrano2", "/srv/Kestrano2", false));
    EXPECT_FALSE(real.IsAutostart("Kestrano2"));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(real.SetAutostart("Kestrano2", "", false));  // already gone

    // Empty names, dot names and names holding a slash are refused for both setting and querying.
    // The check below shows "../escape" wrote nothing one level above the autostart folder.
    for (const char *bad : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(real.SetAutostart(bad, "/x", true)) << bad;
        EXPECT_FALSE(real.IsAutostart(bad)) << bad;
    }
    EXPECT_FALSE(QFile::exists(home.path() + "/escape.desktop"));
}

TEST(SystemActions, StartsProgramsWithoutAShell)
{
    QTemporaryDir home;
    RealSystemActions real(home.path());
    EXPECT_TRUE(real.StartDetached("/bin/true", {}));
    EXPECT_FALSE(real.StartDetached("/nonexistent/program", {}));
    // A shell command line is one (missing) program name, never run by a shell.
    const QString marker = home.path() + "/ran";
    // The whole string is taken as one program name, which does not exist, so it fails and the
    // marker never appears.
    EXPECT_FALSE(real.StartDetached("true; touch " + marker, {}));
    EXPECT_FALSE(QFile::exists(marker));

    // The name is at most 15 characters and has no dot, so it holds no domain part.
    const QString name = real.ComputerName();
    EXPECT_LE(name.size(), 15);
    EXPECT_FALSE(name.contains('.'));
}

TEST(SystemActions, InertUntilInstalledAndFakeWhenInstalled)
{
    // Nothing installed: nothing is started or powered off.
    ASSERT_EQ(SetSystemActions(nullptr), nullptr);
    // With nothing installed, every action answers false. DocumentsFolder still gives an existing
    // folder with no trailing slash.
    EXPECT_FALSE(Sys().PowerOff());
    EXPECT_FALSE(Sys().StartDetached("/bin/true", {}));
    EXPECT_FALSE(Sys().SetAutostart("Kestrano2", "/x", true));
    EXPECT_FALSE(Sys().IsAutostart("Kestrano2"));
    const QString docs = Sys().DocumentsFolder();
    EXPECT_TRUE(QFileInfo(docs).isDir());
    EXPECT_FALSE(docs.endsWith('/'));

    {
        // Constructing the fake installs it. powerOffResult sets what PowerOff reports,
        // powerOffCalls counts the calls, and started records each program asked for, none of them
        // run.
        FakeSystemActions fake;
        EXPECT_EQ(&Sys(), &fake);
        fake.powerOffResult = false;
        EXPECT_FALSE(Sys().PowerOff());
        EXPECT_EQ(fake.powerOffCalls, 1);
        EXPECT_TRUE(Sys().StartDetached("Rapportix.exe", {}));
        ASSERT_EQ(fake.started.size(), 1u);
        EXPECT_EQ(fake.started[0].first, "Rapportix.exe");
        EXPECT_TRUE(Sys().DocumentsFolder().startsWith(fake.Root()));
    }
    // The fake put back what was there before it: the inert actions.
    EXPECT_EQ(SetSystemActions(nullptr), nullptr);
}

}  // namespace
