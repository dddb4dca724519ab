#pragma once
// The file helpers the tests of launching and watching share, beside the test's own folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "velmora/testing/eventually.hpp"
#include "velmora/testing/temp_folder.hpp"

namespace velmora::compositor::testing {

using velmora::testing::eventually;
using velmora::testing::TempFolder;

inline std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The file's contents once it exists.
inline std::optional<std::string> when_written(const std::string& path) {
    if (!eventually([&] { return std::filesystem::exists(path); })) return std::nullopt;
    return contents(path);
}

}  // namespace velmora::compositor::testing
