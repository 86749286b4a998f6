// The exports' calls as they cross to the SDK's windows program: the
// messages each row writes (the program reads them as they stand), what a
// request with other arguments gets, and the host's answers without the
// program.
#include <gtest/gtest.h>

#include <string>

#include "sdk/windowsprocess.h"

namespace {

using namespace portalkit::windowsprocess;

template <typename Answer, typename Args>
Fields requestOf(const Forwarded<Answer, Args>& row, const Args& args) {
    Fields request{row.name()};
    writeFields(request, args);
    return request;
}

TEST(ForwardedCalls, EachRowWritesTheMessageTheProgramReads) {
    portalkit::PayRecord record;
    record.goodsName = L"金币 x10";
    record.money = 600;
    record.server = L"一区";
    record.mark = L"";
    EXPECT_EQ(requestOf(kInit, std::string("game-7")), (Fields{"init", "game-7"}));
    EXPECT_EQ(requestOf(kLogin, true), (Fields{"login", "1"}));
    EXPECT_EQ(requestOf(kLogin, false), (Fields{"login", "0"}));
    EXPECT_EQ(requestOf(kPay, record), (Fields{"pay", "金币 x10", "600", "一区", ""}));
    EXPECT_EQ(requestOf(kLogout, Nothing{}), (Fields{"logout"}));
    EXPECT_EQ(requestOf(kGameProcessId, uint32_t{4242}), (Fields{"game", "4242"}));

    // Read back as written.
    const Fields pay = requestOf(kPay, record);
    portalkit::PayRecord read;
    size_t at = 1;
    ASSERT_TRUE(readFields(pay, at, read));
    EXPECT_EQ(at, pay.size());
    EXPECT_EQ(read.goodsName, record.goodsName);
    EXPECT_EQ(read.money, record.money);
    EXPECT_EQ(read.server, record.server);
    EXPECT_EQ(read.mark, record.mark);
}

// A request whose arguments are not the call's is not run: the program
// answers it as an unknown one.
TEST(ForwardedCalls, ARequestWithOtherArgumentsIsNotServed) {
    const std::pair<const Served*, Fields> cases[] = {
        {&kInit, {"init"}},
        {&kInit, {"init", "a", "b"}},
        {&kLogin, {"login"}},
        {&kPay, {"pay", "goods", "600", "server"}},
        {&kLogout, {"logout", "now"}},
        {&kGameProcessId, {"game"}},
    };
    for (const auto& [row, request] : cases) {
        SCOPED_TRACE(request.size());
        EXPECT_EQ(row->serve(request), std::nullopt) << row->name();
    }
}

// Answers the program gives and those it cannot: without it each call
// answers with its failure value, and an answer that is no number reads so.
TEST(ForwardedCalls, TheHostGetsTheFailureValueWithoutTheProgram) {
    portalkit::PayRecord record;
    record.money = 1;
    ASSERT_FALSE(serving());
    EXPECT_EQ(kInit(std::string("game-7")), 0);
    EXPECT_EQ(kLogin(true), "");
    EXPECT_EQ(kPay(record), PORTALKIT_PAY_FAILED);
    EXPECT_EQ(kLogout(), 0);

    EXPECT_EQ(readAnswer(writeAnswer(PORTALKIT_PAY_TEST_OK), PORTALKIT_PAY_FAILED), PORTALKIT_PAY_TEST_OK);
    EXPECT_EQ(readAnswer("", PORTALKIT_PAY_FAILED), PORTALKIT_PAY_FAILED);
    EXPECT_EQ(readAnswer("1x", 0), 0);
    EXPECT_EQ(readAnswer(writeAnswer(std::string("uid=1&x=2")), std::string()), "uid=1&x=2");
}

}  // namespace
