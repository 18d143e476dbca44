/*
 * Runs a program as a child process with pipes on its standard input and output, then waits for it
 * and returns its output and exit status.
 */
#include "support/ToolRun.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace brivane::test {

ToolRun runTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                const std::string& directory, const std::string& input) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the tool; the dup2 copies lose that flag
    // and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execve needs both arrays to end in a null pointer. The entries point into the caller's
    // strings, and the tool's path comes first, as execve does not search PATH.
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        // A failed chdir ends in status 126 and a failed execve in 127, so a caller sees them like
        // exit codes of the tool.
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!input.empty()) {
        (void)!::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    ToolRun run;
    char buffer[4096];
    ssize_t count = 0;
    // Reads until every write end of the pipe is closed, which is why the parent closed its own
    // out[1] first. A read interrupted by a signal is tried again.
    while ((count = ::read(out[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
        if (count > 0) {
            run.output.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace brivane::test
