/*
 * Tests LogError, which writes one stamped line per report to a named file. It checks the line
 * format and severity letters, the application name, the time separator and line endings. It also
 * checks file placement, including missing directories and the default file, the dialogue text,
 * exit at the halt severity, whole lines under concurrent writers, and the fallback to standard
 * error when the file cannot be created. Each test gets a fresh temporary directory, and TearDown
 * restores the three global settings so they do not leak into later tests.
 */
#include "components/Logger.h"

#include "platform/ui/ui_numbers.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

using ui_test::ScopedRecording;

namespace logger_test {

namespace {

// A file that does not exist reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Date parts joined by dots and time parts by colons, in brackets, followed by a space.
const std::string kStamp = R"(\[\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\] )";

// Whole-text and partial matches of a pattern.
bool Matches(const std::string& text, const std::string& pattern) {
    // The anchored pattern has to match the whole text; Contains accepts a match anywhere.
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(pattern)))
        .match(QString::fromStdString(text))
        .hasMatch();
}
bool Contains(const std::string& text, const std::string& pattern) {
    return QRegularExpression(QString::fromStdString(pattern)).match(QString::fromStdString(text)).hasMatch();
}

// Writes what would be shown to standard error, where a death test can see it.
class StderrServices : public ui_test::RecordingServices {
public:
    ui::TModalResult MessageBox(const std::string& text, const std::string&, ui::TMsgDlgType,
                                ui::TMsgDlgButtons) override {
        // The box text goes to standard error, where EXPECT_EXIT's pattern is checked against it,
        // and the box answers Ok without waiting.
        std::cerr << "BOX<" << text << ">" << std::endl;
        return ui::mrOk;
    }
};

class Logger : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string Path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    void TearDown() override {
        LogSetAppName("");
        LogSetHaltAboveSeverity(3);
        LogSetDefaultFileName("DEFAULT");
    }
};

TEST_F(Logger, WritesOneLinePerReportAndAppends) {
    const std::string file = Path("graph.log");
    // Severities 0, 1, 2 and 3 show as I, W, E and F; the app name sits between the colons, empty
    // until it is set.
    LogError("TXYMultiGraph.LineTo", "ID is greater than number of graphs", 2, false, file);
    LogSetAppName("tolvex_d");
    LogError("TFrameImage.Paint", "no canvas", 0, false, file);
    LogError("TFrameImage.Resize", "Width is less than LeftMargin+RightMargin", 1, false, file);
    const std::string expected =
        kStamp + R"(\[E::TXYMultiGraph\.LineTo\] ID is greater than number of graphs\n)" +
        kStamp + R"(\[I:tolvex_d:TFrameImage\.Paint\] no canvas\n)" +
        kStamp + R"(\[W:tolvex_d:TFrameImage\.Resize\] Width is less than LeftMargin\+RightMargin\n)";
    EXPECT_TRUE(Matches(ReadFile(file), expected)) << ReadFile(file);
}

TEST_F(Logger, TimeUsesTheTimeSeparator) {
    const std::string file = Path("sep.log");
    // Only the time takes the separator; the date keeps its dots.
    ui::FormatSettings().TimeSeparator = '.';
    LogError("Where", "dots", 2, false, file);
    ui::FormatSettings() = ui::TFormatSettings{};
    EXPECT_TRUE(Matches(ReadFile(file), R"(\[\d{4}\.\d{2}\.\d{2} \d{2}\.\d{2}\.\d{2}\] \[E::Where\] dots\n)"));
}

TEST_F(Logger, LineEndsOnlyWhenTheMessageHasNone) {
    const struct {
        std::string msg;
        std::string tail;
    } cases[] = {
        {"ends with a line break\n", "] ends with a line break\n"},
        {"ends with a tab\t", "] ends with a tab\t"},
        {"", "] \n"},
        {"plain", "] plain\n"},
    };
    for (const auto& c : cases) {
        const std::string file = Path("tail.log");
        // Removed first so each case reads only its own line.
        std::filesystem::remove(file);
        LogError("Where", c.msg, 2, false, file);
        const std::string text = ReadFile(file);
        ASSERT_GE(text.size(), c.tail.size());
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
        EXPECT_EQ(text.find("\n\n"), std::string::npos);
    }
}

TEST_F(Logger, NamedFileInAMissingDirectoryAndTheDefaultFile) {
    // The directories a/b/c do not exist yet; the call creates them.
    const std::string file = Path("a/b/c/ERROR.LOG");
    LogError("Where", "first", 2, false, file);
    EXPECT_TRUE(Matches(ReadFile(file), kStamp + R"(\[E::Where\] first\n)"));

    // "DEFAULT" follows the default file name, itself "DEFAULT" for the
    // program's directory.
    const std::string chosen = Path("chosen/default.log");
    LogSetDefaultFileName(chosen);
    // A file name of "DEFAULT" means the name set by LogSetDefaultFileName.
    LogError("Where", "to the default", 1, false, "DEFAULT");
    EXPECT_NE(ReadFile(chosen).find("[W::Where] to the default\n"), std::string::npos);

    LogSetDefaultFileName("DEFAULT");
    // With the default name itself "DEFAULT", the file is ERROR.LOG in the executable's directory,
    // found through /proc/self/exe.
    const std::string besideProgram =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ERROR.LOG";
    std::filesystem::remove(besideProgram);
    LogError("Where", "beside the program", 2, false, "DEFAULT");
    EXPECT_NE(ReadFile(besideProgram).find("[E::Where] beside the program\n"), std::string::npos);
    std::filesystem::remove(besideProgram);
}

TEST_F(Logger, DialogueShowsWhereSeverityAndMessage) {
    ScopedRecording recording;
    LogError("TXYMultiGraph.LineTo", "bad ID", 2, true, Path("x.log"));
    ASSERT_EQ(recording->messages.size(), 1u);
    // Severity 2 appears as "Error" and the message is quoted after the location.
    EXPECT_EQ(recording->messages[0].text, "TXYMultiGraph.LineTo: Error: \"bad ID\"");
}

TEST_F(Logger, SeverityAtTheHaltSeverityEndsTheProgramWithItAsExitCode) {
    // The death test runs in a fresh process, so the file is named the same
    // for both: beside the test program.
    const std::string file = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fatal_test.log";
    std::filesystem::remove(file);
    // Severity 3 equals the default halt severity from TearDown, so the child exits with code 3
    // after writing its line.
    EXPECT_EXIT(LogError("TXYMultiGraph.Create", "no memory", 3, false, file),
                ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(Matches(ReadFile(file), kStamp + R"(\[F::TXYMultiGraph\.Create\] no memory\n)"));

    // In the child the box goes to standard error and the halt severity is lowered to 1, so a
    // severity-1 report exits with code 1 and its dialogue gets "(Program will exit)".
    EXPECT_EXIT(
        {
            ui::SetServices(std::make_unique<StderrServices>());
            LogSetHaltAboveSeverity(1);
            LogError("Where", "stop", 1, true, file);
        },
        ::testing::ExitedWithCode(1), R"(BOX<Where: Warning: "stop" \(Program will exit\)>)");

    // The child's settings never reached this process, so severity 2 is still below the halt
    // severity 3.
    LogError("Where", "below the halt severity", 2, false, file);  // still running
    EXPECT_NE(ReadFile(file).find("below the halt severity"), std::string::npos);
    std::filesystem::remove(file);
}

TEST_F(Logger, ReportsFromSeveralThreadsNeverInterleave) {
    const std::string file = Path("threads.log");
    // Eight threads each write 150 reports of 200 copies of one letter, from 'a' to 'h'.
    constexpr int kThreads = 8, kReports = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string payload(200, static_cast<char>('a' + t));
            for (int i = 0; i < kReports; ++i) LogError("T" + std::to_string(t), payload, 1, false, file);
        });
    for (auto& thread : threads) thread.join();
    std::istringstream lines(ReadFile(file));
    const QRegularExpression line(
        QRegularExpression::anchoredPattern(QString::fromStdString(kStamp + R"(\[W::T(\d)\] ([a-h])\2{199})")));
    std::string text;
    int count = 0;
    while (std::getline(lines, text)) {
        const QRegularExpressionMatch m = line.match(QString::fromStdString(text));
        ASSERT_TRUE(m.hasMatch()) << text;
        // Thread t writes letter 'a' + t, so a line's digit and its letter have to agree.
        EXPECT_EQ(m.captured(1)[0].unicode() - '0', m.captured(2)[0].unicode() - 'a');
        ++count;
    }
    EXPECT_EQ(count, kThreads * kReports);
}

TEST_F(Logger, UnwritableFileLeavesTheProcessRunning) {
    ScopedRecording recording;
    // Below a plain file no directory can be made, even for root.
    std::ofstream(Path("plain")) << "x";
    const std::string file = Path("plain/log/ERROR.LOG");
    ::testing::internal::CaptureStderr();
    LogError("TFrameImage.Paint", "first", 2, false, file);
    LogError("TFrameImage.Paint", "second", 2, false, file);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(err, kStamp + R"(\[E::TFrameImage\.Paint\] first\n)"));
    EXPECT_TRUE(Contains(err, kStamp + R"(\[E::TFrameImage\.Paint\] second\n)"));
    // The failure is reported once.
    const std::string reason = "Fatal Error: Could not create directory \"" + file + "\".";
    // The first and last match are at the same place, so together with the next check the reason
    // appears exactly once.
    EXPECT_EQ(err.find(reason), err.rfind(reason));
    EXPECT_NE(err.find(reason), std::string::npos);
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_EQ(recording->messages[0].text, reason);
}

}  // namespace

}  // namespace logger_test
