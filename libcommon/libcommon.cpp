// Entry of the common library; the game service's start and stop live here.
