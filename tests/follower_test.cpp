// ocuvia-sim-follower against real windows on the suite's display: windows
// titled "Form2" drawn as the viewer's calibration target window draws
// them, and the control file the follower keeps for the virtual tracker.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "follower_window.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: the sanitizer build is slow, and only a broken follower waits
// this long.
constexpr auto kPatience = 10s;

std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The follower in a process of its own, its standard error kept in a file.
class Follower {
public:
    Follower(const std::vector<std::string> &args, const fs::path &errors,
             const std::vector<std::string> &environment = {}, bool withoutDisplay = false)
        : errors_(errors) {
        std::vector<std::string> argv{FOLLOWER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> argp;
        for (std::string &a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> env = environment;
        for (char **e = environ; *e != nullptr; ++e)
            if (!(withoutDisplay && std::strncmp(*e, "DISPLAY=", 8) == 0)) env.emplace_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Follower() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Follower(const Follower &) = delete;
    Follower &operator=(const Follower &) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) { kill(pid_, number); }

    // The exit status, 128 + the signal that ended it, or nullopt while it
    // still runs.
    std::optional<int> awaitExit() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    std::string errors() const { return readFile(errors_); }

private:
    pid_t pid_ = -1;
    fs::path errors_;
};

class FollowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ocuvia-follower-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        control_ = dir_ / "control";
    }

    void TearDown() override {
        // Every run ends as ./run ends it, cleanly and saying nothing
        // (sanitizer builds would report leaks and errors here).
        if (follower_) {
            follower_->signal(SIGTERM);
            EXPECT_EQ(follower_->awaitExit(), 0);
            EXPECT_EQ(follower_->errors(), "");
            follower_.reset();
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void startFollower() {
        follower_.emplace(std::vector<std::string>{control_.string()}, dir_ / "follower.err");
        ASSERT_TRUE(follower_->started());
    }

    // The control file once it holds the line, or what it holds when
    // patience runs out.
    std::string awaitLine(const std::string &line) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::string content;
        while (std::chrono::steady_clock::now() < deadline) {
            content = readFile(control_);
            if (content == line + "\n") break;
            std::this_thread::sleep_for(2ms);
        }
        return content;
    }

    // Only the control file itself in the folder: temporary files renamed
    // over it, none left behind.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir_))
            if (entry.path().filename() != "follower.err") names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path dir_, control_;
    std::optional<Follower> follower_;
};

// --- where the dot is ----------------------------------------------------

struct DotCase {
    const char *what;
    int width, height;
    Dot dot;
    const char *line;  // worked out by hand from the pixels the dot covers
};

void PrintTo(const DotCase &c, std::ostream *os) { *os << c.what; }

class DotPositions : public FollowerTest, public ::testing::WithParamInterface<DotCase> {};

TEST_P(DotPositions, ControlFileHoldsTheDotsCentre) {
    const DotCase &c = GetParam();
    FollowedWindow window({.width = c.width, .height = c.height});
    ASSERT_TRUE(window.open());
    window.show(kGray, {c.dot});
    startFollower();
    EXPECT_EQ(awaitLine(c.line), std::string(c.line) + "\n");
    EXPECT_EQ(folder(), std::vector<std::string>{"control"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, DotPositions,
    ::testing::Values(
        DotCase{"red_growing", 640, 480, {kRed, 24, 100, -50}, "look 100 -50"},
        DotCase{"green_largest", 640, 480, {kGreen, 40, -250, 180}, "look -250 180"},
        DotCase{"green_smallest", 640, 480, {kGreen, 1, 0, 0}, "look 0 0"},
        DotCase{"red_smallest", 640, 480, {kRed, 1, -3, 2}, "look -3 2"},
        // width / 2 and height / 2 round down: 320 and 240.
        DotCase{"odd_window", 641, 481, {kRed, 10, -7, 5}, "look -7 5"},
        // Columns 606 to 639 of 640 show: (606 + 639 + 1) / 2 - 320.
        DotCase{"cut_by_the_right_edge", 640, 480, {kRed, 24, 310, 0}, "look 303 0"},
        // Its square starts at (-20, -30): columns 0 to 59, rows 0 to 49.
        DotCase{"cut_by_the_top_left_corner", 640, 480, {kGreen, 40, -300, -230}, "look -290 -215"},
        DotCase{"display_sized_window", 1280, 1024, {kGreen, 33, 413, -377}, "look 413 -377"}),
    [](const ::testing::TestParamInfo<DotCase> &param) { return std::string(param.param.what); });

// --- which window ----------------------------------------------------------

struct ShownWindow {
    WindowSpec spec;
    Dot dot;
};

struct FindCase {
    const char *what;
    std::vector<ShownWindow> windows;  // mapped in turn, side by side
    const char *line;
};

void PrintTo(const FindCase &c, std::ostream *os) { *os << c.what; }

class WindowChoice : public FollowerTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(WindowChoice, FollowsTheLargestWindowTitledForm2) {
    const FindCase &c = GetParam();
    std::vector<std::unique_ptr<FollowedWindow>> windows;
    for (const ShownWindow &shown : c.windows) {
        windows.push_back(std::make_unique<FollowedWindow>(shown.spec));
        ASSERT_TRUE(windows.back()->open());
        windows.back()->show(kGray, {shown.dot});
    }
    startFollower();
    EXPECT_EQ(awaitLine(c.line), std::string(c.line) + "\n");
}

using Title = WindowSpec::Title;

INSTANTIATE_TEST_SUITE_P(
    Table, WindowChoice,
    ::testing::Values(
        FindCase{"wm_name", {{{}, {kRed, 20, 40, 30}}}, "look 40 30"},
        FindCase{"net_wm_name_only", {{{.how = Title::kNetWmName}, {kRed, 20, -45, 35}}}, "look -45 35"},
        FindCase{"framed_by_a_window_manager", {{{.left = 50, .top = 40, .framed = true}, {kGreen, 30, -60, 70}}},
                 "look -60 70"},
        FindCase{"largest_of_two",
                 {{{.width = 800, .height = 600}, {kGreen, 25, -90, 45}},
                  {{.width = 320, .height = 240, .left = 900, .top = 700}, {kRed, 20, 10, 10}}},
                 "look -90 45"},
        FindCase{"only_the_exact_title",
                 {{{.width = 400, .height = 300, .left = 700}, {kGreen, 15, -33, 21}},
                  {{.width = 600, .height = 450, .title = "Form1"}, {kRed, 20, 5, 5}},
                  {{.width = 600, .height = 450, .top = 500, .title = "Form22"}, {kRed, 20, 6, 6}}},
                 "look -33 21"}),
    [](const ::testing::TestParamInfo<FindCase> &param) { return std::string(param.param.what); });

// --- when the target goes --------------------------------------------------

enum class Ending { kResults, kLiveGaze, kUnmapped, kDestroyed };

struct EndCase {
    const char *what;
    Ending ending;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.what; }

class TargetGone : public FollowerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TargetGone, SubjectViewsFreelyAgain) {
    FollowedWindow window;
    ASSERT_TRUE(window.open());
    window.show(kGray, {{kGreen, 30, 100, -50}});
    startFollower();
    ASSERT_EQ(awaitLine("look 100 -50"), "look 100 -50\n");
    switch (GetParam().ending) {
        // Red and Green dots that are no targets: not on Gray.
        case Ending::kResults:
            window.show(kMintCream, {{kBlack, 3, 100, -50}, {kRed, 3, 96, -47}, {kGreen, 3, 104, -52}});
            break;
        case Ending::kLiveGaze: window.show(kMintCream, {{kRed, 3, -20, 40}, {kGreen, 3, -16, 44}}); break;
        case Ending::kUnmapped: window.unmap(); break;
        case Ending::kDestroyed: window.destroy(); break;
    }
    EXPECT_EQ(awaitLine("look free"), "look free\n");
}

INSTANTIATE_TEST_SUITE_P(Table, TargetGone,
                         ::testing::Values(EndCase{"results_picture", Ending::kResults},
                                           EndCase{"live_gaze", Ending::kLiveGaze},
                                           EndCase{"window_unmapped", Ending::kUnmapped},
                                           EndCase{"window_destroyed", Ending::kDestroyed}),
                         [](const ::testing::TestParamInfo<EndCase> &param) { return std::string(param.param.what); });

// --- a whole calibration ---------------------------------------------------

// Targets as the viewer shows them on a display-sized window: each grows in
// Red, shrinks in Green, and the next appears elsewhere (or overlapping the
// last one's place); results in between, and a second run.
TEST_F(FollowerTest, FollowsACalibrationFromTargetToTarget) {
    struct Step {
        Rgb background;
        std::vector<Dot> dots;
        const char *line;  // what the file then holds
    };
    const std::vector<Step> steps = {
        {kGray, {{kRed, 2, -300, -300}}, "look -300 -300"},
        {kGray, {{kRed, 24, -300, -300}}, "look -300 -300"},
        {kGray, {{kGreen, 40, -300, -300}}, "look -300 -300"},
        {kGray, {{kGreen, 1, -300, -300}}, "look -300 -300"},
        {kGray, {}, "look -300 -300"},  // between targets the gaze stays
        {kGray, {{kRed, 3, 300, 0}}, "look 300 0"},
        {kGray, {{kGreen, 36, 300, 0}}, "look 300 0"},
        {kGray, {{kRed, 24, 345, 10}}, "look 345 10"},  // overlapping the last one's place
        {kGray, {{kGreen, 12, 330, 20}}, "look 330 20"},
        {kMintCream, {{kBlack, 3, -300, -300}, {kRed, 3, -298, -301}, {kGreen, 3, -303, -297}}, "look free"},
        {kGray, {{kGreen, 20, 0, 0}}, "look 0 0"},
        {kMintCream, {{kRed, 3, 5, 6}, {kGreen, 3, 9, 2}}, "look free"},
    };
    FollowedWindow window({.width = 1280, .height = 1024});
    ASSERT_TRUE(window.open());
    window.show(kGray);
    startFollower();
    for (size_t i = 0; i < steps.size(); ++i) {
        window.show(steps[i].background, steps[i].dots);
        ASSERT_EQ(awaitLine(steps[i].line), std::string(steps[i].line) + "\n") << "step " << i;
    }
}

// A Gray window without a dot (radius 0, or before the first target) says
// nothing new: the file is left alone, not even rewritten.
TEST_F(FollowerTest, NoDotWritesNothing) {
    FollowedWindow window;
    ASSERT_TRUE(window.open());
    window.show(kGray);
    startFollower();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(control_)) << "before any target";

    window.show(kGray, {{kRed, 12, -70, 20}});
    ASSERT_EQ(awaitLine("look -70 20"), "look -70 20\n");
    struct stat before{};
    ASSERT_EQ(stat(control_.c_str(), &before), 0);
    window.show(kGray);
    std::this_thread::sleep_for(200ms);
    struct stat after{};
    ASSERT_EQ(stat(control_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced while no dot showed";
}

// --- how it ends -----------------------------------------------------------

struct ExitCase {
    const char *what;
    std::vector<std::string> args;  // "CONTROL" stands for the control file
    int signal;                     // sent once it follows a target; 0: none
    bool withoutDisplay;
    int status;
    const char *says;  // on standard error
};

void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.what; }

class FollowerExit : public FollowerTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(FollowerExit, EndsWithItsStatus) {
    const ExitCase &c = GetParam();
    FollowedWindow window;
    ASSERT_TRUE(window.open());
    window.show(kGray, {{kGreen, 10, 1, 2}});
    std::vector<std::string> args = c.args;
    for (std::string &a : args)
        if (a == "CONTROL") a = control_.string();
    Follower follower(args, dir_ / "follower.err", {}, c.withoutDisplay);
    ASSERT_TRUE(follower.started());
    if (c.signal != 0) {
        // Running, with its handlers in place, once it has followed one.
        ASSERT_EQ(awaitLine("look 1 2"), "look 1 2\n");
        follower.signal(c.signal);
    }
    EXPECT_EQ(follower.awaitExit(), c.status);
    const std::string errors = follower.errors();
    if (*c.says == '\0')
        EXPECT_EQ(errors, "");
    else
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FollowerExit,
    ::testing::Values(ExitCase{"terminated", {"CONTROL"}, SIGTERM, false, 0, ""},
                      ExitCase{"interrupted", {"CONTROL"}, SIGINT, false, 0, ""},
                      ExitCase{"no_control_file", {}, 0, false, 2, "usage: ocuvia-sim-follower CONTROL_FILE"},
                      ExitCase{"two_control_files", {"CONTROL", "CONTROL"}, 0, false, 2, "usage:"},
                      ExitCase{"no_display", {"CONTROL"}, 0, true, 1, "cannot open the X display"}),
    [](const ::testing::TestParamInfo<ExitCase> &param) { return std::string(param.param.what); });

// The X server it follows goes away (the viewer's private Xvfb in ./run
// ends first): it says so and exits 1 rather than spinning.
TEST_F(FollowerTest, ExitsWhenTheDisplayGoes) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string xvfb = "Xvfb";
    std::vector<std::string> argv{xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    std::vector<char *> argp;
    for (std::string &a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    struct Server {
        pid_t pid = -1;
        void stop() {
            if (pid <= 0) return;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        ~Server() { stop(); }
    } server;
    const int spawned = posix_spawnp(&server.pid, "Xvfb", &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) server.pid = -1;
    ASSERT_EQ(spawned, 0);
    std::string number;
    char ch = 0;
    while (read(pipeFds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(pipeFds[0]);
    ASSERT_FALSE(number.empty()) << readFile(dir_ / "xvfb.log");
    const std::string display = ":" + number;

    std::optional<Follower> follower;
    {
        FollowedWindow window({}, display.c_str());
        ASSERT_TRUE(window.open());
        window.show(kGray, {{kRed, 8, -11, 13}});
        follower.emplace(std::vector<std::string>{control_.string()}, dir_ / "follower.err",
                         std::vector<std::string>{"DISPLAY=" + display}, true);
        ASSERT_TRUE(follower->started());
        EXPECT_EQ(awaitLine("look -11 13"), "look -11 13\n");
    }
    server.stop();
    EXPECT_EQ(follower->awaitExit(), 1);
    EXPECT_NE(follower->errors().find("lost the connection to the X display"), std::string::npos)
        << follower->errors();
}

}  // namespace
