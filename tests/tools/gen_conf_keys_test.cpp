// tools/gen_conf_keys.py, run as the program it is: the key header it reads
// back is the one it writes, and a key added to its extra keys is the only
// change.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace gen_conf_keys_test {

namespace {

namespace fs = std::filesystem;

const std::string source_dir = TVX_SOURCE_DIR;
const std::string script = source_dir + "/tools/gen_conf_keys.py";
const std::string header = source_dir + "/include/tvx/store/tvx_conf_keys.h";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A copy of the script in `dir` with `row` added last to its extra keys.
std::string script_with_extra(const std::string& dir, const std::string& row)
{
    std::string text = read_file(script);
    const auto list = text.find("EXTRA_KEYS = [\n");
    const auto end = list == std::string::npos ? list : text.find("\n]\n", list);
    if (end == std::string::npos)
        return {};
    text.insert(end + 1, "    " + row + ",\n");
    const std::string copy = dir + "/gen_conf_keys.py";
    write_file(copy, text);
    return copy;
}

// A fresh directory of its own for each test.
class GenConfKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tvx_conf_keys_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        out = dir + "/tvx_conf_keys.h";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The script's exit status.
    static int run(const std::string& program, const std::string& arguments)
    {
        const std::string command = "python3 '" + program + "' " + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir;
    std::string out;
};

TEST_F(GenConfKeys, ReadingTheHeaderBackWritesItAgain)
{
    ASSERT_EQ(run(script, "--header '" + header + "' -o '" + out + "'"), 0);
    EXPECT_EQ(read_file(out), read_file(header));
    EXPECT_EQ(run(script, "--check --header '" + header + "' -o '" + header + "'"), 0);
}

TEST_F(GenConfKeys, AnExtraKeyIsTheOnlyChange)
{
    const std::string copy = script_with_extra(dir, "('the core \"scale\"', [\"factor__1\"])");
    ASSERT_FALSE(copy.empty());

    ASSERT_EQ(run(copy, "--header '" + header + "' -o '" + out + "'"), 0);
    // After the groups already there, before the file names; named by the
    // rules ("__" merges into one "_").
    std::string expected = read_file(header);
    const auto files = expected.find("// File extensions, configuration-file names and directories.");
    ASSERT_NE(files, std::string::npos);
    expected.insert(files, "// Keys read by the core \"scale\" outside the lists above.\n"
                           "inline const std::string FACTOR_1 = \"factor__1\";\n\n");
    EXPECT_EQ(read_file(out), expected);
}

TEST_F(GenConfKeys, RefusesWithoutWriting)
{
    const std::string original = read_file(header);
    // Renamed wherever it stands, so that only the naming rules can tell.
    std::string renamed = original;
    for (auto at = renamed.find("CLEAR_STATE"); at != std::string::npos;
         at = renamed.find("CLEAR_STATE", at))
        renamed.replace(at, 11, "STATE_CLEAR");
    ASSERT_NE(renamed, original);
    const std::string bad_header = dir + "/renamed.h";
    write_file(bad_header, renamed);

    const std::string taken_key = script_with_extra(dir, "('the core \"scale\"', [\"global\"])");
    ASSERT_FALSE(taken_key.empty());

    const struct {
        const char* what;
        std::string program;
        std::string input;
    } cases[] = {
        // A name that the rules do not give: the header was edited by hand.
        {"renamed constant", script, bad_header},
        // An extra key that the lists hold already.
        {"extra key in the lists", taken_key, header},
        {"missing header", script, dir + "/none.h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.program, "--header '" + c.input + "' -o '" + out + "'"), 1) << c.what;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
    // --check tells an outdated header from a current one without writing.
    write_file(out, original + "\n");
    EXPECT_EQ(run(script, "--check --header '" + header + "' -o '" + out + "'"), 1);
    EXPECT_EQ(read_file(out), original + "\n");
}

}  // namespace

}  // namespace gen_conf_keys_test
