// The App of the window's action tests: the real core over the scripted transport and a credential
// store that holds a token, the settings kept in memory, tasks on the default main context.
#pragma once

#include <memory>

#include "app/app.hpp"
#include "glib/main_context_executor.hpp"
#include "nimbet.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "store/store.hpp"
#include "test_loop.hpp"

namespace nimbet::testing::window {

struct CoreApp {
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  std::shared_ptr<ManualCredentialStore> credentials = std::make_shared<ManualCredentialStore>();
  std::shared_ptr<app::App> app;

  CoreApp() {
    credentials->load_answer = CredentialState::stored("tok");
    auto store = Store::open_in_memory().value();
    app = std::make_shared<app::App>(app::App{
        .core = Nimbet::create(Config{"https://api.test", "2", std::nullopt, false}, http, credentials, store,
                               std::make_shared<VirtualTimer>(), std::make_shared<ScriptedConnector>()),
        .store = store,
        .inbox = {},
        .drivers = {},
        .clock = {},
        .last_forced_re_registration = {},
        .credentials = {},
        .browser = {},
        .settings = SettingsStore(nullptr),
        .session = {},
        .device = {},
        .report = {},
        .executor = std::make_unique<glib::MainContextExecutor>(),
    });
  }
};

}  // namespace nimbet::testing::window
