#pragma once
// An animation that plays only while its label is on screen: a running
// movie wakes the event loop for every frame, seen or not.
class QLabel;
class QMovie;

// Sets the movie on the label and plays it from now on whenever the label
// is shown, stopping it whenever the label is hidden.
void PlayMovieWhileShown(QLabel* label, QMovie* movie);
