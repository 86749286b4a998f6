/*
 * Turns the engine's reason for a failed load into a short text and shows it above a retry button.
 * Both tests of a reason look only at its name, the part before the first colon. The panel loads
 * nothing itself: it passes the button's click on as retryClicked and leaves the new attempt to
 * its owner.
 */
#include "pageerrorpanel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The start of an error's name and the word for it; the first that fits.
struct ErrorWord {
    // Order matters where one prefix begins another: ERR_CONNECTION_TIMED_OUT also starts with
    // ERR_CONNECTION, so it must stand before it or a timeout would read as an unreachable server.
    const char* prefix;
    // Held as UTF-8 bytes, which PageErrorWord converts.
    const char* word;
};
// clang-format off
const ErrorWord kErrorWords[] = {
    {"ERR_CONNECTION_TIMED_OUT", "连接超时"},
    {"ERR_TIMED_OUT",            "连接超时"},
    {"ERR_CERT",                 "证书不受信任"},
    {"ERR_SSL",                  "证书不受信任"},
    {"ERR_BAD_SSL",              "证书不受信任"},
    {"ERR_CONNECTION",           "无法连接到服务器"},
    {"ERR_NAME",                 "无法连接到服务器"},
    {"ERR_ADDRESS",              "无法连接到服务器"},
    {"ERR_INTERNET_DISCONNECTED", "无法连接到服务器"},
    {"ERR_NETWORK",              "无法连接到服务器"},
    {"ERR_PROXY",                "无法连接到服务器"},
    {"ERR_TUNNEL",               "无法连接到服务器"},
    {"ERR_SOCKET",               "无法连接到服务器"},
    {"ERR_EMPTY_RESPONSE",       "无法连接到服务器"},
    {"ERR_UNSAFE_PORT",          "无法连接到服务器"},
};
// clang-format on

// The failure's name: the reason up to its first ':'.
QString NameOf(const QString& reason) { return reason.section(QLatin1Char(':'), 0, 0).trimmed(); }

}  // namespace

// For example, "ERR_CERT_DATE_INVALID: text" is cut to ERR_CERT_DATE_INVALID, passes the timeout
// entries and stops at ERR_CERT, giving "证书不受信任". The comparison is case-sensitive.
QString PageErrorWord(const QString& reason) {
    const QString name = NameOf(reason);
    for (const ErrorWord& e : kErrorWords)
        if (name.startsWith(QLatin1String(e.prefix)))
            return QString::fromUtf8(e.word);
    // An empty reason ends here too, since no prefix fits an empty name.
    return QStringLiteral("网页加载失败");
}

// The whole name must match, not just its start. The table has no entry for it, so PageErrorWord
// would give the general failure text for such a load.
bool IsAbortedLoad(const QString& reason) { return NameOf(reason) == QLatin1String("ERR_ABORTED"); }

PageErrorPanel::PageErrorPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageErrorPanel"));
    // The skin paints it (#pageErrorPanel); without one the palette does.
    setAttribute(Qt::WA_StyledBackground);
    // A child widget fills no background by default, and what lies beneath the panel would show
    // through.
    setAutoFillBackground(true);
    m_word = new QLabel(this);
    m_word->setObjectName(QStringLiteral("lbPageError"));
    m_word->setAlignment(Qt::AlignCenter);
    m_word->setWordWrap(true);
    m_retry = new QPushButton(QStringLiteral("重试"), this);
    m_retry->setObjectName(QStringLiteral("btnPageRetry"));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setMinimumWidth(96);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    // This stretch and the equal one at the end share the spare height, which keeps the text and
    // button in the middle.
    layout->addStretch(1);
    layout->addWidget(m_word);
    layout->addWidget(m_retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Signal joined to signal; the click's checked flag is dropped.
    connect(m_retry, &QPushButton::clicked, this, &PageErrorPanel::retryClicked);
}

void PageErrorPanel::SetReason(const QString& reason) { m_word->setText(PageErrorWord(reason)); }

QString PageErrorPanel::Word() const { return m_word->text(); }
