#pragma once
// Pages that ask for windows and try to move their view, for the web views
// of the lobby and of the SDK alike: a platform page (on the host's own
// server) with frames of another site (a second server), and the player's
// clicks on them as the host's test sends them.
//
// The window table: rows A (no click: the document asks once loaded), B
// (click, then open at once), C (click, an answer that takes 1 s, then
// open), D (click, an answer that takes 7 s, then open); each row for the
// platform's page (an area of it) and for a frame of the other site. Every
// window a row gets loads /popup-<row>-<platform|frame>.html of its
// document's server, which therefore tells which came.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPoint>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "httpfixture.h"
#include "waituntil.h"

namespace kivotest {

// A page of body, without margins.
inline HttpFile htmlPage(const std::string& body) {
    HttpFile f;
    f.block =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">" + body + "</body></html>";
    f.contentType = "text/html; charset=utf-8";
    return f;
}

// The table's page fits 570 x 290 of a view at its top left.
inline std::string putWindowTable(ScriptedHttpServer& own, ScriptedHttpServer& other) {
    for (ScriptedHttpServer* server : {&own, &other}) {
        // The answers a row waits for, 10 bytes at the pace of its row.
        for (const auto& [row, paceMs] : {std::pair<const char*, int>{"C", 100}, {"D", 700}}) {
            HttpFile wait;
            wait.block = "0123456789";
            wait.thereafter = HttpFault::pace(1, paceMs);
            server->put(std::string("/wait-") + row, wait);
        }
        for (const char* row : {"A", "B", "C", "D"})
            for (const char* who : {"platform", "frame"})
                server->put(std::string("/popup-") + row + "-" + who + ".html", htmlPage(row));
    }
    // Each document opens its row's window and then says it asked
    // (/report/<row>-<who>).
    const std::string script = R"JS(<script>
function openRow(row) {
  window.open(new URL('/popup-' + row + '-' + who + '.html', location.href).href);
  new Image().src = '/report/' + row + '-' + who;
}
function answerThenOpen(row) {
  fetch('/wait-' + row).then(function (r) { return r.text(); }).then(function () { openRow(row); });
}
</script>)JS";
    other.put("/table-frame.html",
              htmlPage("<script>var who = 'frame', row = location.search.slice(1);</script>" + script +
                       "<div style=\"height:140px\" onclick=\"if (row === 'B') openRow(row);"
                       " else if (row !== 'A') answerThenOpen(row);\">frame</div>"
                       "<script>if (row === 'A') window.addEventListener('load', function () {"
                       " setTimeout(function () { openRow('A'); }, 300); });</script>"));
    const auto frame = [&other](const char* row, const char* place) {
        return "<iframe src=\"" + other.url("/table-frame.html?") + row + "\" style=\"position:absolute;" + place +
               ";border:0\"></iframe>";
    };
    const auto area = [](const char* click, const char* place) {
        return std::string("<div onclick=\"") + click + "\" style=\"position:absolute;" + place +
               ";background:#eef\">platform</div>";
    };
    own.put("/table.html", htmlPage("<script>var who = 'platform';</script>" + script +
                                    "<script>window.addEventListener('load', function () {"
                                    " setTimeout(function () { openRow('A'); }, 300); });</script>" +
                                    area("openRow('B')", "left:0;top:0;width:190px;height:140px") +
                                    area("answerThenOpen('C')", "left:190px;top:0;width:190px;height:140px") +
                                    area("answerThenOpen('D')", "left:380px;top:0;width:190px;height:140px") +
                                    frame("A", "left:560px;top:280px;width:10px;height:10px") +
                                    frame("B", "left:0;top:150px;width:190px;height:140px") +
                                    frame("C", "left:190px;top:150px;width:190px;height:140px") +
                                    frame("D", "left:380px;top:150px;width:190px;height:140px")));
    return own.url("/table.html");
}

// Where the player clicks for a row: the platform's area or the frame.
inline QPoint windowTablePoint(char row, bool frame) { return QPoint(95 + 190 * (row - 'B'), frame ? 215 : 70); }

// Runs the table in a view that shows its page loaded: clicks through click
// in an order that keeps each row's click its own (a window opened on a
// click uses up every click before it, and a click in a frame counts for
// the frames of its origin too). After each window that must come, waits
// until windowsUp(n) says that n of them stand on the screen (a click while
// a window comes up may go astray). Then the platform's page has had its
// four windows and the frames B and C theirs; frames A and D none.
inline void runWindowTable(const std::function<void(QPoint)>& click, const ScriptedHttpServer& own,
                           const ScriptedHttpServer& other, const std::function<bool(int)>& windowsUp) {
    const auto reported = [](const ScriptedHttpServer& s, const std::string& what) {
        const std::vector<std::string> seen = s.pathsUnder("/report/");
        return std::find(seen.begin(), seen.end(), what) != seen.end();
    };
    int windows = 0;
    const auto windowCame = [&](const ScriptedHttpServer& s, const std::string& row, const char* who) {
        if (!waitUntil([&] { return !s.requests("/popup-" + row + "-" + who + ".html").empty(); }))
            return false;
        ++windows;
        return waitUntil([&] { return windowsUp(windows); });
    };
    // Row A asks once the page has loaded.
    ASSERT_TRUE(waitUntil([&] { return reported(own, "A-platform") && reported(other, "A-frame"); }));
    ASSERT_TRUE(windowCame(own, "A", "platform")) << "no click";
    for (char row : {'B', 'C'}) {
        const std::string name(1, row);
        click(windowTablePoint(row, false));
        ASSERT_TRUE(windowCame(own, name, "platform")) << "row " << row;
        click(windowTablePoint(row, true));
        ASSERT_TRUE(windowCame(other, name, "frame")) << "row " << row;
    }
    // Row D's clicks come last, and nothing after them.
    click(windowTablePoint('D', false));
    click(windowTablePoint('D', true));
    ASSERT_TRUE(waitUntil([&] { return reported(own, "D-platform") && reported(other, "D-frame"); }));
    EXPECT_TRUE(windowCame(own, "D", "platform")) << "7 s after the click";
    waitForEffects(
        {false, false},
        [&] {
            return std::vector<bool>{!other.requests("/popup-A-frame.html").empty(),
                                     !other.requests("/popup-D-frame.html").empty()};
        },
        1000);
    EXPECT_TRUE(other.requests("/popup-A-frame.html").empty()) << "a frame never clicked";
    EXPECT_TRUE(other.requests("/popup-D-frame.html").empty()) << "7 s after the frame's click";
}

// Windows of type (a class name) that stand on the screen.
inline int windowsOnScreen(const char* type) {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += w->inherits(type) && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
    return count;
}

// A platform page with two frames of the other site that try to move it:
// one, once clicked, sets top.location from its blur handler (when the
// player then clicks elsewhere); the other holds a form and a link aimed at
// the top. Where they would take the view is /phish.html of the other site
// ("?blur", "?form", "?link"), which must never be asked for. The page has a text field ("typed")
// and an area of its own at (95, 100).
inline std::string putRefusalPage(ScriptedHttpServer& own, ScriptedHttpServer& other) {
    const std::string phish = other.url("/phish.html");
    other.put("/phish.html", htmlPage("<form><input type=\"password\"></form>"));
    other.put("/blur-frame.html", htmlPage("<div style=\"height:140px\">advertisement</div><script>"
                                           "window.addEventListener('blur', function () {"
                                           " try { top.location = '" +
                                           phish + "?blur'; } catch (e) {} });</script>"));
    other.put("/top-frame.html", htmlPage("<form target=\"_top\" method=\"post\" action=\"" + phish +
                                          "?form\"><button style=\"width:190px;height:60px\">form</button></form>"
                                          "<a target=\"_top\" href=\"" +
                                          phish + "?link\" style=\"display:block;width:190px;height:60px\">link</a>"));
    own.put(
        "/refusals.html",
        htmlPage("<input id=\"typed\" style=\"position:absolute;left:0;top:0;width:180px\">"
                 "<div style=\"position:absolute;left:0;top:40px;width:190px;height:120px;background:#eef\">own</div>"
                 "<iframe src=\"" +
                 other.url("/blur-frame.html") +
                 "\" style=\"position:absolute;left:200px;top:0;width:190px;height:140px;border:0\"></iframe>"
                 "<iframe src=\"" +
                 other.url("/top-frame.html") +
                 "\" style=\"position:absolute;left:200px;top:150px;width:190px;height:140px;border:0\"></iframe>"));
    return own.url("/refusals.html");
}

// The frames of putRefusalPage try, each on the player's click: the
// advertisement is clicked, and the platform's own area gapMs later (wait
// waits); then the form's button and the link. Each next click comes once
// the host has refused the try before it (refused: the host has refused
// the navigation to that address); returns once it has refused all three.
inline void runRefusals(const std::function<void(QPoint)>& click, const ScriptedHttpServer& other, int gapMs,
                        const std::function<void(int)>& wait, const std::function<bool(const std::string&)>& refused) {
    const std::string phish = other.url("/phish.html");
    click(QPoint(295, 70));
    wait(gapMs);
    click(QPoint(95, 100));
    ASSERT_TRUE(waitUntil([&] { return refused(phish + "?blur"); })) << "the advertisement's move on its blur";
    click(QPoint(295, 180));
    ASSERT_TRUE(waitUntil([&] { return refused(phish + "?form"); })) << "the form aimed at the top";
    click(QPoint(295, 240));
    ASSERT_TRUE(waitUntil([&] { return refused(phish + "?link"); })) << "the link aimed at the top";
}

}  // namespace kivotest
