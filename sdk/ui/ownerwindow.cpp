#include "ownerwindow.h"

#include <QApplication>
#include <QBasicTimer>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "guithread.h"
#include "oslayer/ewmh.h"

namespace portalkit::ui {
namespace {

// How often a window the player must answer looks whether the window
// manager took it off the screen (minimised with the game).
constexpr int kWatchMs = 250;
// How long after the last SDK window closed the game keeps the keyboard
// against a window manager that puts it on its own window: the manager's
// answer to the closing window's loss of the keyboard, which can come after
// the SDK gave it to the game on a busy machine.
constexpr int kKeepWithGameMs = 5000;

// One of the host's own windows, else the game's (a window of another
// client), as a window the SDK's windows can name as their parent.
QWindow* ownerWindow(WindowId id) {
    if (id == 0)
        return nullptr;
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == id)
            return w;
    static std::map<WindowId, QPointer<QWindow>> foreign;
    QPointer<QWindow>& w = foreign[id];
    if (!w)
        w = QWindow::fromWinId(static_cast<WId>(id));
    return w;
}

bool bypassesManager(const QWidget* window) {
    return window && window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

struct Monitor {
    QRect area;
    QRect work;  // without the desktop's panels
};

// The display's monitors as its server lists them, else Qt's screens.
std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const kos::X11Rect& m : kos::x11Monitors()) {
        Monitor monitor{QRect(m.x, m.y, m.width, m.height), QRect(m.x, m.y, m.width, m.height)};
        for (QScreen* s : screens)
            if (s->geometry() == monitor.area)
                monitor.work = s->availableGeometry();
        out.push_back(monitor);
    }
    if (out.empty())
        for (QScreen* s : screens)
            out.push_back({s->geometry(), s->availableGeometry()});
    return out;
}

Monitor monitorOf(const QRect& area) {
    const std::vector<Monitor> all = monitors();
    if (all.empty())
        return {};
    QPoint middle;
    if (area.isValid())
        middle = area.center();
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        middle = primary->geometry().center();
    for (const Monitor& m : all)
        if (m.area.contains(middle))
            return m;
    // Off every monitor: the one it overlaps most.
    const auto overlap = [&](const Monitor& m) {
        const QRect common = m.area & area;
        return common.isValid() ? common.width() * common.height() : 0;
    };
    return *std::max_element(all.begin(), all.end(),
                             [&](const Monitor& a, const Monitor& b) { return overlap(a) < overlap(b); });
}

// The SDK's windows that the player must answer, on the GUI thread.
class Desk : public QObject {
public:
    static Desk& instance() {
        static QPointer<Desk> desk;
        if (!desk)
            desk = new Desk(QCoreApplication::instance());
        return *desk;
    }

    void add(QWidget* window, WindowId game, Answer kind) {
        // What a window of the pop-up's opens belongs to the pop-up.
        for (QWidget* up = window->parentWidget(); up && kind == Answer::Dialog; up = up->parentWidget())
            if (const Entry* opener = find(up->window()); opener && opener->kind != Answer::Dialog)
                kind = Answer::PopUp;
        m_entries.push_back({window, game, kind});
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // A window that the window system minimised or showed again sends
        // spontaneous ones: those are the watch's.
        if ((type != QEvent::Show && type != QEvent::Hide) || event->spontaneous())
            return false;
        Entry* entry = find(qobject_cast<QWidget*>(watched));
        if (!entry)
            return false;
        if (type == QEvent::Show) {
            // Before the window is on the screen: no click of the game's
            // slips in after it shows.
            entry->shown = ++m_shows;
            m_handedTo = 0;
            if (entry->kind == Answer::Dialog)
                coverGames(entry->game);
            if (!m_watch.isActive())
                m_watch.start(kWatchMs, this);
            // A window that opens under the pop-up leaves it on top.
            if (entry->kind == Answer::Dialog && popUpUp())
                QTimer::singleShot(0, this, [this] { keepPopUpOnTop(); });
        } else {
            const WindowId game = entry->game;
            QTimer::singleShot(0, this, [this, game] {
                coverGames();
                handOn(game);
            });
        }
        return false;
    }

    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() != m_watch.timerId()) {
            QObject::timerEvent(event);
            return;
        }
        prune();
        coverGames();
        bool any = false, popUp = false;
        std::vector<WindowId> games;
        for (const Entry& e : m_entries) {
            if (!e.window || !e.window->isVisible())
                continue;
            // The backdrop never keeps the keyboard from its pop-up.
            if (e.kind == Answer::Cover) {
                if (popUpUp() && kos::x11WindowHasFocus(e.window->internalWinId()))
                    QTimer::singleShot(0, this, [this] { keepPopUpOnTop(); });
                continue;
            }
            any = true;
            popUp = popUp || e.kind == Answer::PopUp;
            if (e.game)
                games.push_back(e.game);
            // The window manager took it off the screen (minimised it with
            // a game that minimised itself): shown again, the game with it
            // where the manager restores a dialog's owner.
            const WindowId own = e.window->internalWinId();
            if (own && !kos::x11WindowVisible(own))
                kos::activateX11Window(own);
        }
        if (!any) {
            keepWithTheGame();
            return;
        }
        takeBackFromNobody();
        // Modal to the game: the keyboard that went to the game (a window
        // nobody manages, which no window manager keeps from it; the SDK's
        // own restoring of the game) comes back. While the pop-up is up the
        // game takes no keys either. Windows that bypass the window manager
        // have nobody but the SDK to keep them above a game that raised
        // itself.
        if (popUp && games.empty())
            games.push_back(services().masterWindow(true));
        for (WindowId game : games) {
            if (!game)
                continue;
            bool under = false;
            for (const Entry& e : m_entries)
                if (e.window && e.window->isVisible() && bypassesManager(e.window) &&
                    kos::x11WindowAbove(game, e.window->internalWinId()))
                    under = true;
            if (under)
                restack();
            if (kos::x11WindowHasFocus(game)) {
                if (QWidget* window = next())
                    give(window);
            }
        }
    }

private:
    struct Entry {
        QPointer<QWidget> window;
        WindowId game = 0;
        Answer kind = Answer::Dialog;
        quint64 shown = 0;  // order of the last showing
    };

    explicit Desk(QObject* parent) : QObject(parent) {
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* now) {
            // The keyboard went to a window under the pop-up, or to its
            // backdrop: back to the pop-up.
            for (const Entry& e : m_entries)
                if (now && e.window && e.kind != Answer::PopUp && e.window->windowHandle() == now && popUpUp())
                    QTimer::singleShot(0, this, [this] { keepPopUpOnTop(); });
            // It left the SDK's windows: taken back at once where it went
            // to the game or to nobody.
            if (!now)
                QTimer::singleShot(0, this, [this] { takeBackFromNobody(); });
        });
    }

    Entry* find(const QWidget* window) {
        for (Entry& e : m_entries)
            if (window && e.window == window)
                return &e;
        return nullptr;
    }

    void prune() {
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.window; }),
                        m_entries.end());
    }

    // Modal to the game: while a dialog stands over a game's window, an
    // input-only cover over that window keeps the game's clicks (and keys
    // that follow the pointer) from it, whatever manages its window.
    // showing: the game of a dialog that is being shown (not visible yet).
    void coverGames(WindowId showing = 0) {
        std::set<WindowId> under;
        if (showing)
            under.insert(showing);
        for (const Entry& e : m_entries)
            if (e.window && e.kind == Answer::Dialog && e.game && e.window->isVisible())
                under.insert(e.game);
        for (auto it = m_covers.begin(); it != m_covers.end();) {
            if (under.count(it->first)) {
                ++it;
                continue;
            }
            kos::removeX11Cover(it->second);
            it = m_covers.erase(it);
        }
        for (WindowId game : under)
            if (!m_covers.count(game))
                if (const uint64_t cover = kos::coverX11Window(game))
                    m_covers[game] = cover;
    }

    bool popUpUp() const {
        for (const Entry& e : m_entries)
            if (e.window && e.window->isVisible() && e.kind == Answer::PopUp)
                return true;
        return false;
    }

    // The window that has the keyboard next: the pop-up's last shown, else
    // the last shown dialog; null when none is up.
    QWidget* next() const {
        const Entry* best = nullptr;
        for (const Entry& e : m_entries) {
            if (!e.window || !e.window->isVisible() || e.kind == Answer::Cover)
                continue;
            if (!best || (e.kind == Answer::PopUp) > (best->kind == Answer::PopUp) ||
                ((e.kind == Answer::PopUp) == (best->kind == Answer::PopUp) && e.shown > best->shown))
                best = &e;
        }
        return best ? best->window.data() : nullptr;
    }

    // While a window the player must answer is up, a keyboard that went to
    // nobody (a window manager puts it on its own window after a click on
    // what it does not manage) is the top window's again.
    void takeBackFromNobody() {
        QWidget* window = next();
        if (window && kos::x11KeyboardWithNobody())
            give(window);
    }

    static void give(QWidget* window) {
        window->raise();
        window->activateWindow();
        // As a pager asks: the window manager lets it through whatever
        // window had the keyboard.
        kos::activateX11Window(window->winId());
    }

    // Raises the windows that are up: the dialogs, then the pop-up's
    // backdrop and the pop-up with what it opened, each in the order they
    // were shown.
    void restack() {
        prune();
        std::vector<const Entry*> stack;
        for (const Entry& e : m_entries)
            if (e.window->isVisible())
                stack.push_back(&e);
        const auto layer = [](const Entry* e) {
            return e->kind == Answer::Dialog ? 0 : e->kind == Answer::Cover ? 1 : 2;
        };
        std::stable_sort(stack.begin(), stack.end(), [&](const Entry* a, const Entry* b) {
            return std::make_pair(layer(a), a->shown) < std::make_pair(layer(b), b->shown);
        });
        for (const Entry* e : stack)
            e->window->raise();
    }

    void keepPopUpOnTop() {
        restack();
        if (QWidget* top = next())
            give(top);
    }

    // A window closed: the keyboard goes to the next one up, else back to
    // the game (restored when it is minimised), unless the SDK hid it.
    void handOn(WindowId game) {
        prune();
        // Qt may count it active already; the display need not.
        if (QWidget* window = next()) {
            give(window);
            return;
        }
        const WindowId target = game ? game : services().masterWindow(true);
        if (target && (kos::x11WindowVisible(target) || kos::x11WindowMinimised(target))) {
            kos::activateX11Window(target);
            m_handedTo = target;
            m_keepUntil.setRemainingTime(kKeepWithGameMs);
            if (!m_watch.isActive())
                m_watch.start(kWatchMs, this);
        }
    }

    // No SDK window is up: the game that was handed the keyboard last gets
    // it back from a window manager that put it on nobody (a game the
    // manager does not manage, which the manager never gives it to), for a
    // while after the hand-on.
    void keepWithTheGame() {
        if (!m_handedTo || m_keepUntil.hasExpired()) {
            m_handedTo = 0;
            m_watch.stop();
            return;
        }
        if (kos::x11WindowVisible(m_handedTo) && kos::x11KeyboardWithNobody())
            kos::activateX11Window(m_handedTo);
    }

    std::vector<Entry> m_entries;
    std::map<WindowId, uint64_t> m_covers;  // game window -> its cover
    quint64 m_shows = 0;
    QBasicTimer m_watch;
    WindowId m_handedTo = 0;  // the game handed the keyboard as the last window closed
    QDeadlineTimer m_keepUntil;
};

// An SDK window that the SDK hides is done: its native window goes with the
// hiding, before the window manager takes it down. The manager unmaps it
// from its frame and destroys the frame; Qt, which asks where a window's
// frame stands whenever the window moves, would otherwise ask about a
// frame being destroyed, and say so on the standard error (an X error,
// BadWindow). A window shown again gets a new native window. Kept instead,
// the hidden native window draws errors of its own from the display
// (BadMatch on SetInputFocus), in a Qt host too, where no display filter
// of the SDK's runs.
class LetGo : public QObject {
public:
    static LetGo& instance() {
        static QPointer<LetGo> letGo;
        if (!letGo)
            letGo = new LetGo(QCoreApplication::instance());
        return *letGo;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // At the end the windows go whole, and the display's events go
        // nowhere (guithread.h).
        if (event->type() != QEvent::Hide || event->spontaneous() || !watched->isWidgetType() || guiEnding())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow() && window->internalWinId())
            (window->*&Releaser::destroy)(true, true);
        return false;
    }

private:
    using QObject::QObject;
    // QWidget::destroy, which lets go of the native window and keeps the
    // widget, is for the widget's own kind.
    struct Releaser : QWidget {
        using QWidget::destroy;
    };
};

}  // namespace

void bypassLikeTheGame(QWidget* window, WindowId game) {
    // Flags are the native window's from when it is made.
    if (window->testAttribute(Qt::WA_WState_Created))
        return;
    // A game that the SDK hid may be shown again while the window is up.
    kos::X11Rect place;
    if (!game)
        game = kos::x11LastHiddenWindow(place);
    const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (bypassesManager(parent) || (game && kos::x11WindowBypassesManager(game)))
        window->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
}

QRect hiddenGamePlace() {
    kos::X11Rect place;
    if (!kos::x11LastHiddenWindow(place))
        return QRect();
    return QRect(place.x, place.y, place.width, place.height);
}

QRect monitorHolding(const QRect& area, bool workArea) {
    const Monitor m = monitorOf(area);
    return workArea ? m.work : m.area;
}

QPoint middleOf(const QRect& area, const QSize& size) {
    return QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

QRect wholeDesktop() {
    QRect all;
    for (const Monitor& m : monitors())
        all |= m.area;
    return all;
}

void standOver(QWidget* window, WindowId owner, bool centre) {
    bypassLikeTheGame(window, owner);
    QRect area;
    if (QWindow* parent = ownerWindow(owner)) {
        // The native window exists from here on, with its parent named.
        window->winId();
        if (QWindow* handle = window->windowHandle())
            handle->setTransientParent(parent);
        if (!services().windowArea(owner, area))
            area = QRect();
    }
    if (!centre)
        return;
    if (!area.isValid())
        area = hiddenGamePlace();
    // On the game's monitor, inside it where it fits.
    const QRect work = monitorHolding(area, true);
    if (!area.isValid())
        area = work;
    if (!area.isValid())
        return;
    QRect place(middleOf(area, window->size()), window->size());
    if (work.isValid() && place.width() <= work.width() && place.height() <= work.height()) {
        place.moveLeft(std::clamp(place.left(), work.left(), work.right() + 1 - place.width()));
        place.moveTop(std::clamp(place.top(), work.top(), work.bottom() + 1 - place.height()));
    }
    window->move(place.topLeft());
}

void sdkWindow(QWidget* window) {
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->installEventFilter(&LetGo::instance());
}

void mustBeAnswered(QWidget* window, WindowId game, Answer kind) { Desk::instance().add(window, game, kind); }

}  // namespace portalkit::ui
