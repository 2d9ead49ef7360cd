#pragma once
// Spreadsheet fixtures written at test time by an independent BIFF8 writer:
// Debian's python3-xlwt, run with the system's /usr/bin/python3 through
// tests/support/xlwt_writer.py. A sheet is given as rows of Python
// expressions, one per cell:
//   Num("2.35")        a number cell, exactly the double Python reads
//   Text("Hljeb")      a text cell (UTF-8)
//   Date(2024, 5, 1)   a date cell formatted DD.MM.YYYY
//   Blank              no cell
// A sheet's rows may also be one Python expression yielding the rows (a
// generated catalogue for the benches).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kv::test {

inline const std::string Blank = "None";
inline std::string Num(const std::string& literal) { return literal; }
inline std::string Text(const std::string& utf8) {
    std::string s = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}
inline std::string Date(int y, int m, int d) {
    return "D(" + std::to_string(y) + "," + std::to_string(m) + "," + std::to_string(d) + ")";
}
inline std::string DateTime(int y, int m, int d, int hh, int mm, int ss) {
    return "DT(" + std::to_string(y) + "," + std::to_string(m) + "," + std::to_string(d) + "," + std::to_string(hh) +
           "," + std::to_string(mm) + "," + std::to_string(ss) + ")";
}

using XlsRows = std::vector<std::vector<std::string>>;

struct XlsSheet {
    std::string name;
    XlsRows rows;
    std::string rowsExpression;  // used instead of `rows` when set
};

// The writer itself (tests/support/xlwt_writer.py); its path comes from the build.
#ifndef KOVIRA_XLWT_WRITER
#error "KOVIRA_XLWT_WRITER names tests/support/xlwt_writer.py"
#endif

// Writes the workbook to `path`; std::runtime_error when the writer fails.
inline void WriteXls(const std::string& path, const std::vector<XlsSheet>& sheets) {
    std::string expression = "[";
    for (const auto& s : sheets) {
        expression += "(" + Text(s.name) + ", ";
        if (!s.rowsExpression.empty()) {
            expression += s.rowsExpression;
        } else {
            expression += "[";
            for (const auto& row : s.rows) {
                expression += "[";
                for (const auto& cell : row) expression += cell + ",";
                expression += "],";
            }
            expression += "]";
        }
        expression += "),";
    }
    expression += "]";

    std::signal(SIGPIPE, SIG_IGN);  // a writer that died early must not take the test with it
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::string python = "/usr/bin/python3", script = KOVIRA_XLWT_WRITER, out = path;
    char* argv[] = {python.data(), script.data(), out.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
        ::close(in[1]);
        throw std::runtime_error("cannot start /usr/bin/python3");
    }
    for (std::size_t done = 0; done < expression.size();) {
        const ssize_t n = ::write(in[1], expression.data() + done, expression.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the xlwt writer failed for " + path + " (is python3-xlwt installed?)");
}

inline void WriteXls(const std::string& path, const std::string& sheetName, const XlsRows& rows) {
    WriteXls(path, {XlsSheet{sheetName, rows, {}}});
}

}  // namespace kv::test
