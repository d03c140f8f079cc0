// Running the cross tools: argv straight to the program, no shell in between.
#pragma once

#include <string>
#include <vector>

namespace corvane {

struct ToolResult {
    int status = -1;        // exit status; -1 when the program could not be started or was killed
    std::string output;     // what it wrote to stdout and stderr
};

ToolResult run_tool(const std::vector<std::string>& argv);

}  // namespace corvane
