// The README's command line for building a diagnostic program with the client library, as the
// packaging tests run it.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestProcesses.h"

namespace packaging_test {

// The words of the README's first "    c++ " line linking -lSelvane32 that names PREFIX (namesPrefix)
// or that does not, each passed through `word`: c++ becomes this build's compiler with its
// sanitizer flags and then `afterCompiler`; diag.cpp and diag become the source and program given.
// Empty when the README has no such line.
inline std::vector<std::string> ReadmeCompileCommand(bool namesPrefix,
                                                     const std::function<std::string(std::string)>& word,
                                                     const std::vector<std::string>& afterCompiler,
                                                     const std::string& source, const std::string& program) {
    std::istringstream readme(testing_platform::ReadWhole(std::string(TKV_SOURCE_DIR) + "/README.md"));
    std::vector<std::string> words;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("    c++ ", 0) != 0 || line.find("-lSelvane32") == std::string::npos ||
            (line.find("PREFIX") != std::string::npos) != namesPrefix)
            continue;
        std::istringstream in(line);
        for (std::string w; in >> w;) {
            w = word(w);
            if (w == "c++") {
                words.push_back(TKV_CXX);
                std::istringstream flags(TKV_CXX_SANITIZE_FLAGS);
                for (std::string f; flags >> f;) words.push_back(f);
                words.insert(words.end(), afterCompiler.begin(), afterCompiler.end());
                continue;
            }
            words.push_back(w == "diag.cpp" ? source : w == "diag" ? program : w);
        }
        break;
    }
    return words;
}

}  // namespace packaging_test
