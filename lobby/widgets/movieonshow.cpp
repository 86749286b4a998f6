/*
 * Ties a movie's running state to its label's visibility: an event filter on the label starts the
 * movie on Show and stops it on Hide, and the label owns that filter as its child.
 */
#include "movieonshow.h"

#include <QEvent>
#include <QLabel>
#include <QMovie>
#include <QPointer>

namespace {

class MovieOnShow : public QObject {
public:
    MovieOnShow(QLabel* label, QMovie* movie) : QObject(label), m_movie(movie) {}

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (m_movie && e->type() == QEvent::Show)
            m_movie->start();
        else if (m_movie && e->type() == QEvent::Hide)
            m_movie->stop();
        return QObject::eventFilter(watched, e);
    }

private:
    // Becomes null if the movie is deleted before the label, and the filter then does nothing.
    QPointer<QMovie> m_movie;
};

}  // namespace

void PlayMovieWhileShown(QLabel* label, QMovie* movie) {
    label->setMovie(movie);
    label->installEventFilter(new MovieOnShow(label, movie));
    // The filter sees only later changes, so the present state is set here.
    if (label->isVisible())
        movie->start();
    else
        movie->stop();
}
