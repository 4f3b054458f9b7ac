// SPDX-License-Identifier: GPL-3.0-or-later
// One-shot use of the command-line client, `send --wait 0` against the demo
// server on loopback, timed as a whole process from exec to exit, next to a
// plain socket client (nc) sending the very same bytes. The two run in turn,
// pair by pair, so a machine that speeds up or slows down affects both; the
// counters give each one's fastest run and their ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char Password[] = "bench";
constexpr char Line[] = "say Server restarts in 5 minutes";
constexpr auto ServerStartTimeout = 10s;
constexpr auto ServerPoll = 10ms;

std::string tempPath(const char *name)
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid());
}

// Starts argv with stdin and stdout from/to the given files; -1 on failure.
pid_t spawn(const std::vector<std::string> &argv, const std::string &in, const std::string &out, char **env = environ)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Wall time of one whole run, or nothing when it could not start or failed.
std::optional<double> timedRun(const std::vector<std::string> &argv, const std::string &in, char **env = environ)
{
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, in, "/dev/null", env);
    if (pid < 0)
        return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return took.count();
}

bool onPath(const char *program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        if (access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The demo server on a free port, its log in a file that nobody has to drain.
class DemoServer
{
public:
    DemoServer()
        : m_log(tempPath("bench-cli-demo.log"))
    {
        std::remove(m_log.c_str());
        m_pid =
            spawn({VANTOR_DEMO_SERVER, "--port", "0", "--tick-ms", "0", "--password", Password}, "/dev/null", m_log);
        static const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        for (auto waited = 0ms; m_pid > 0 && m_port.empty() && waited < ServerStartTimeout; waited += ServerPoll) {
            std::this_thread::sleep_for(ServerPoll);
            std::ifstream log(m_log);
            std::string line;
            std::smatch match;
            while (std::getline(log, line)) {
                if (std::regex_search(line, match, listening))
                    m_port = match[1];
            }
        }
    }

    ~DemoServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::remove(m_log.c_str());
    }

    const std::string &port() const { return m_port; }

private:
    std::string m_log;
    pid_t m_pid = -1;
    std::string m_port;
};

void BM_OneShotSendVsPlainClient(benchmark::State &state)
{
    if (!onPath("nc")) {
        state.SkipWithError("nc not found (Debian: netcat-openbsd)");
        return;
    }
    DemoServer server;
    if (server.port().empty()) {
        state.SkipWithError("the demo server did not start");
        return;
    }

    // The same bytes on the wire: password, the line, the farewell.
    const std::string input = tempPath("bench-cli-input");
    {
        std::ofstream bytes(input, std::ios::binary);
        bytes << Password << "\r\n"
              << Line << "\r\n"
              << "Admin disconnected\r\n";
    }
    std::string passwordVariable = std::string("VANTOR_ADMIN_PASSWORD=") + Password;
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(passwordVariable.data());
    env.push_back(nullptr);

    const std::vector<std::string> cli = {VANTOR_CLI, "-H", "127.0.0.1", "-p", server.port(),
                                          "--wait",   "0",  "send",      Line};
    const std::vector<std::string> plain = {"nc", "-q", "0", "127.0.0.1", server.port()};

    double cliMin = 1e9;
    double plainMin = 1e9;
    for (auto _ : state) {
        const std::optional<double> cliTime = timedRun(cli, "/dev/null", env.data());
        const std::optional<double> plainTime = timedRun(plain, input);
        if (!cliTime || !plainTime) {
            state.SkipWithError(cliTime ? "nc failed" : "vantor-admin-cli failed");
            break;
        }
        state.SetIterationTime(*cliTime);
        cliMin = std::min(cliMin, *cliTime);
        plainMin = std::min(plainMin, *plainTime);
    }
    std::remove(input.c_str());
    state.counters["cli_min_ms"] = cliMin * 1000;
    state.counters["nc_min_ms"] = plainMin * 1000;
    state.counters["ratio_min"] = cliMin / plainMin;
}
BENCHMARK(BM_OneShotSendVsPlainClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
