// The seven values a run hands to the game, from the settings, the account
// and the chosen server.
#include <gtest/gtest.h>

#include <ostream>

#include "games/gamerunvalues.h"

namespace {

// One row of the table: facts go in, and values lists the expected results by position.
struct RunCase {
    const char* name;
    GameRunFacts facts;
    GameRunValues values;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure instead
// of the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// An account login of game 82 on the second of three servers.
GameRunFacts base() {
    GameRunFacts f;
    f.gameId = 82;
    f.paramFormat = L"HOST=%s PARAM1=%s SERVER=%s";
    f.loginType = L"30";
    f.port = 82;
    f.token = L"tok";
    f.accountName = L"alice";
    f.accountLoginType = L"Account";
    f.qqwxCode = L"qq-code";
    f.netbar = L"0";
    f.deviceGuid = L"DEV";
    // Together with the account name and token, this makes the fourth value "DEV|tok"; the rows
    // that turn it off or clear the name expect plain "tok".
    f.supportServerSelect = true;
    f.serverIndex = 1;
    // The blanks around g-1 are deliberate: the rows expect "g-1", so the guid must come out
    // trimmed.
    f.servers = {{0, L"g-0"}, {1, L"  g-1 \t"}, {2, L"g-2"}};
    return f;
}

template <typename Change>
GameRunFacts with(Change change) {
    // Starts from a fresh base() each time, so a change made for one row cannot leak into another.
    GameRunFacts f = base();
    change(f);
    return f;
}

// Same text as paramFormat in base(): the first value is expected with its %s marks still
// unfilled.
const wchar_t kTemplate[] = L"HOST=%s PARAM1=%s SERVER=%s";

// clang-format off
const RunCase kCases[] = {
    {"AccountWithServerChoice", base(), {kTemplate, L"30", L"82", L"DEV|tok", L"1", L"g-1", L"0"}},
    {"PhoneWithServerChoice", with([](GameRunFacts& f) { f.accountLoginType = L"Phone"; }),
     {kTemplate, L"30", L"82", L"DEV|tok", L"1", L"g-1", L"0"}},
    {"AccountWithoutServerChoice", with([](GameRunFacts& f) { f.supportServerSelect = false; }),
     {kTemplate, L"30", L"82", L"tok", L"1", L"g-1", L"0"}},
    {"AccountWithoutName", with([](GameRunFacts& f) { f.accountName.clear(); }),
     {kTemplate, L"30", L"82", L"tok", L"1", L"g-1", L"0"}},
    {"AccountWithoutToken", with([](GameRunFacts& f) { f.token.clear(); }),
     {kTemplate, L"30", L"82", L"", L"1", L"g-1", L"0"}},
    {"QqWeChatAlways", with([](GameRunFacts& f) {
         // The code takes the place of the device id and the bar stays even with no token and no
         // server choice, giving "qq-code|".
         f.accountLoginType = L"QQWX";
         f.supportServerSelect = false;
         f.token.clear();
     }),
     {kTemplate, L"30", L"82", L"qq-code|", L"1", L"g-1", L"0"}},
    {"VisitorTokenAlone", with([](GameRunFacts& f) {
         f.accountLoginType.clear();
         f.token.clear();
     }),
     {kTemplate, L"30", L"82", L"", L"1", L"g-1", L"0"}},
    {"AlternativeClientMarksTheNetbar", with([](GameRunFacts& f) {
         // Both facts change together: game 10083 with netbar "SW" expects "uSW", while the rows
         // for game 82 expect their "0" unchanged.
         f.gameId = 10083;
         f.netbar = L"SW";
     }),
     {kTemplate, L"30", L"82", L"DEV|tok", L"1", L"g-1", L"uSW"}},
    {"ExternalLoginProgramMode", with([](GameRunFacts& f) {
         // A source type that is set wins over the login type, so the second value is "KivoLogin"
         // and not "9".
         f.sourceType = L"KivoLogin";
         f.loginType = L"9";
     }),
     {kTemplate, L"KivoLogin", L"82", L"DEV|tok", L"1", L"g-1", L"0"}},
    {"IndexBeyondTheList", with([](GameRunFacts& f) { f.serverIndex = 7; }),
     {kTemplate, L"30", L"82", L"DEV|tok", L"7", L"-1", L"0"}},
    {"NoServerChosen", with([](GameRunFacts& f) { f.serverIndex = -1; }),
     {kTemplate, L"30", L"82", L"DEV|tok", L"-1", L"-1", L"0"}},
    {"IndexIsTheRecordsNotItsPosition", with([](GameRunFacts& f) {
         // Index 7 must be matched against the records' own numbers: it finds g-7 in the second
         // place, whereas position 7 would lie beyond this list of two.
         f.servers = {{3, L"g-3"}, {7, L"g-7"}};
         f.serverIndex = 7;
     }),
     {kTemplate, L"30", L"82", L"DEV|tok", L"7", L"g-7", L"0"}},
    {"EmptyList", with([](GameRunFacts& f) { f.servers.clear(); }),
     {kTemplate, L"30", L"82", L"DEV|tok", L"1", L"-1", L"0"}},
    {"PortNotOpen", with([](GameRunFacts& f) { f.port = 0; }),
     {kTemplate, L"30", L"0", L"DEV|tok", L"1", L"g-1", L"0"}},
};
// clang-format on

class RunValues : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunValues, InTheirOrder) {
    const GameRunValues got = MakeGameRunValues(GetParam().facts);
    // EXPECT keeps the loop going, so one run reports all differing values, numbered from 1.
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], GetParam().values[i]) << "value " << i + 1;
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Logins, RunValues, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunCase>& row) { return std::string(row.param.name); });

}  // namespace
