// The one-object-per-process seam: kept through a test case, renewed as the
// next one starts (destroyed or forgotten), the latest made renewed first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oslayer/seams.h"

namespace {

std::vector<std::string>& destroyed() {
    static auto* names = new std::vector<std::string>;
    return *names;
}

struct Tracked {
    explicit Tracked(std::string n) : name(std::move(n)) {}
    ~Tracked() { destroyed().push_back(name); }
    std::string name;
};

TEST(SeamsSingleton, ACaseStartRenewsEachObjectTheLatestMadeFirst) {
    using kos::seams::Renewal;
    using kos::seams::Singleton;
    // Never destroyed: the resets they register outlive this case.
    static auto* first = new Singleton<Tracked>;
    static auto* forgotten = new Singleton<Tracked, Renewal::Forget>;
    static auto* last = new Singleton<Tracked>;

    Tracked& a = first->get([] { return new Tracked("first"); });
    Tracked& f = forgotten->get([] { return new Tracked("forgotten"); });
    last->get([] { return new Tracked("last"); });
    // Within a case every get finds the one object.
    EXPECT_EQ(&a, &first->get([] { return new Tracked("again"); }));
    EXPECT_EQ(&f, &forgotten->get([] { return new Tracked("again"); }));

    destroyed().clear();
    kos::seams::startTestCase();
    EXPECT_EQ((std::vector<std::string>{"last", "first"}), destroyed());
    // The forgotten object lives on for whoever still holds it.
    EXPECT_EQ("forgotten", f.name);
    // The next get makes a new object.
    EXPECT_EQ("renewed", first->get([] { return new Tracked("renewed"); }).name);
    EXPECT_EQ("renewed", forgotten->get([] { return new Tracked("renewed"); }).name);
}

}  // namespace
