#include <fstream>

#include "Marbleway/marbleway_c.h"
#include "tests/support/fixture.h"

namespace marbleway::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class DiagnosticsTest : public MarblewayTest {
 protected:
  void observe(const std::filesystem::path& documents) {
    configure({.documentsDirectory = documents,
               .productionURL = "http://name:secret@host/v2/",
               .bundleIdentifier = "app",
               .diagnostics = [this](Diagnostic each) {
                 each.duration = {};
                 gathered += lineOf(each).substr(sizeof "Marbleway Diagnostic:") + ";";
                 Marbleway::linkUser("", "id");  // is no diagnostic
                 throw std::runtime_error("from the host");
               }});
  }
  std::string take() {
    time->advance(std::chrono::nanoseconds(0));
    return std::exchange(gathered, {});
  }
  std::string gathered;
};

// clang-format off
TEST_F(DiagnosticsTest, NameEachFailureButNoValue) {
  observe(directory.path());
  const auto start = [] { Marbleway::initMarbleway("secret"); };
  const struct { std::function<void()> act; const char* lines; } cases[] = {
      {[] { Marbleway::trackEvent("Sale\n", {{"n", "secret"}}); }, R"(refusal: SDK Not Properly Configured, trackEvent "Sale\n")"},
      {[&] { start(); http->fail("no \"route\""); }, R"(batch: not begun, "no handshake has been answered", initMarbleway;handshake: no response, "no \"route\"", http://host/v2/mobile/init, bytes 42)"},
      {[&] { start(); answer(401); uploadNow(); }, R"(batch: not begun, "no handshake has been answered", initMarbleway;handshake: rejected, status 401, http://host/v2/mobile/init, bytes 42;batch: not begun, "the project is refused", uploadNow)"},
      {[&] { start(); answer(200, R"({"Data":{"Config":{"SessionTimeout":300}}})"); }, R"(batch: not begun, "no row is pending", initMarbleway;handshake: accepted, status 200, http://host/v2/mobile/init, bytes 42)"},
      {[] { Marbleway::linkUser("secret", "phone"); }, R"(refusal: unknown identifier type, linkUser "phone")"},
      {[] { Marbleway::setUserAttribute("Company", "secret"); }, R"(refusal: only linkCompany records the company, setUserAttribute "Company")"},
      {[] { Marbleway::setUserAttribute("Phone", "secret"); }, R"(refusal: Phone Number Invalid, Could Not Set User Attribute, setUserAttribute "Phone")"},
      {[&] { deleteRows(); uploadNow(); }, R"(batch: not begun, "no row is pending", uploadNow)"},
      {[&] { Marbleway::linkCompany("secret"); uploadNow(); answer(500); }, R"(batch: rejected, status 500, http://host/v2/mobile/batch, rows 1, bytes 382)"},
      {[] { isTrackingEnabled = false; Marbleway::setDeviceToken({{}}); isTrackingEnabled = true; }, "refusal: Tracking is Not Enabled, setDeviceToken"},
      {[&] { query(storePath(), "DROP TABLE mrbw_v2_events"); Marbleway::trackEvent("Sale"); }, R"(store: row lost, "no such table: mrbw_v2_events, table mrbw_v2_events", trackEvent "Sale")"},
  };
  for (const auto& [act, lines] : cases) {
    act();
    EXPECT_EQ(take(), std::string(lines) + ";");
  }
}
// clang-format on

TEST_F(DiagnosticsTest, FilesThatCannotBeWritten) {
  std::ofstream(directory.path() / "file") << "none";
  observe(directory.path() / "file" / "documents");
  platform::install({.userDefaults = platform::makePlatform().userDefaults});
  Marbleway::initMarbleway("token");
  take();
  Marbleway::linkUser("ann", "id");
  EXPECT_THAT(
      take(),
      AllOf(
          MatchesRegex("settings: not written, \".+\", linkUser \"id\";store: .*"),
          HasSubstr(
              R"(;store: row lost, "unable to open database file, table mrbw_v2_users", linkUser "id";)")));
}

TEST_F(DiagnosticsTest, FunctionsOfCHandOutBoth) {
  const auto members =
      toJSON(Dictionary{{"documentsDirectory", directory.path().generic_string()}});
  std::string json;
  marbleway_configure_with_diagnostics(
      members->c_str(), [](const char* text, void* to) { *static_cast<std::string*>(to) = text; },
      &json);
  beginSession();
  time->advance(std::chrono::nanoseconds(0));
  EXPECT_THAT(json, HasSubstr(R"({"kind":"handshake","isFailure":false,"outcome":"accepted")"));

  json.resize(4096);
  json.resize(marbleway_get_status(1, json.data(), json.size()));
  EXPECT_THAT(json, HasSubstr(R"({"isStarted":true,"isRefused":false,"isConnected":true)"));
  EXPECT_THAT(json, HasSubstr(R"("session":"00000000-0000-0000-0000-000000000001")"));
  EXPECT_THAT(json, HasSubstr(R"("batch":null)"));
  EXPECT_THAT(json, HasSubstr(R"({"table":"mrbw_v2_users","rows":1,"bytes":72})"));
  EXPECT_EQ(marbleway_get_status(1, json.data(), json.size()), json.size());
  EXPECT_EQ(json[0], '\0') << "no room for its NUL";
  shutdown();
  EXPECT_FALSE(status().isStarted || status().handshake);
}

}  // namespace
}  // namespace marbleway::testing
