// A test fixture that puts the scripted virtual tracker on an empty bus and
// opens it through the library, plus helpers for the messages on the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ocuvia.h"
#include "ocuvia_sim.h"

using Bytes = std::vector<uint8_t>;

// A 64-byte message: id at 0, then (offset, byte) pairs; the rest zero.
Bytes messageBytes(uint16_t id, std::initializer_list<std::pair<size_t, uint8_t>> bytes = {});

// Runs dvoOcuviaHidInit and returns its result with what it printed.
std::pair<int32_t, std::string> initCapturingStdout();

class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a tracker to the bus, opens it, and forgets the open sequence's
    // writes so that a test sees only its own.
    ocuvia_sim::VirtualTracker &openTracker(const ocuvia_sim::TrackerOptions &options = {});

    // Pops every queued sample.
    std::vector<T_RESULTS_STRUCT> drain();

    std::string initOutput;
};
