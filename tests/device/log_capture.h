// The device tests read what the transports log: before the first log call the test program points the
// log at a file of its own (every line flushed), and puts the settings back when it ends.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host/settings_files.h"

namespace logcapture {

std::wstring LogFile();

class Environment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<settingsfiles::AllCopies> m_copies;
};

// A place in the log; the messages written after it, without their line prefix.
std::size_t Mark();
std::vector<std::string> Since(std::size_t mark);
// True when some message since the mark contains the text.
bool LoggedSince(std::size_t mark, const std::string& text);

} // namespace logcapture
