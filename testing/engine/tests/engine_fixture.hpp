#pragma once
// A broker of its own for each test, and the full library opened by path; a connected
// client where the test wants one.
#include <gtest/gtest.h>

#include <optional>

#include "engine_client.hpp"
#include "velmora_engine_broker_control.hpp"

namespace velmora::stand_in {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << ::dlerror();
        auto started = EngineBroker::start();
        ASSERT_TRUE(started) << started.error();
        broker.emplace(std::move(started).value());
    }

    LoadedLibrary library{engine_library(EngineLibrary::Full)};
    std::optional<EngineBroker> broker;
};

// The same, with a client of the library connected to the broker.
class ConnectedEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        client.emplace(library, broker->socket());
        ASSERT_NE(client->handle(), nullptr);
    }
    void TearDown() override { client.reset(); }

    std::optional<EngineClient> client;
};

}  // namespace velmora::stand_in
