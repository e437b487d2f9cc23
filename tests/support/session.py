"""A short scripted session of the game on an X server, which reaches every handler.

    short_session(game, patience) -> exit status
                                 a few seconds of play that reach every handler, then q
    play(game, patience) -> (exit status, None or why it broke off)
                                 the same, ending the program when it breaks off
"""

from .picture import ball, ball_fault, distance

# The ball is 0.1 canvas units in radius, and the canvas is as high as the window.
BALL_RADIUS_800x600 = 60


def short_session(game, patience):
    """A few seconds of play that reach every handler and both window changes, then q.

    `patience` scales the deadlines for slow runs (valgrind). Returns the exit status."""
    start = game.wait_until(lambda: ball(game.screenshot()), 10 * patience,
                            what="a first frame")
    w = str(game.window)
    # Shots up at the ball, and the world left to run until the ball has clearly moved.
    game.xdotool("mousemove", "--window", w, "320", "250", "click", "--delay", "0", "1",
                 "click", "--delay", "0", "1", "click", "--delay", "0", "1")
    game.wait_until(lambda: (lambda b: b and distance(b, start) > 40)(ball(game.screenshot())),
                    10 * patience, what="the ball to move")
    # Aim and fire, other buttons, a drag with the left button held, and the keys of the table
    # (and outside it) but the quitting ones.
    game.xdotool("mousemove", "--window", w, "600", "150", "click", "--delay", "0", "1",
                 "click", "--delay", "0", "2", "click", "--delay", "0", "3",
                 "mousemove", "--window", w, "200", "200", "click", "--delay", "0", "1",
                 "mousedown", "1", "mousemove", "--window", w, "250", "250",
                 "mousemove", "1270", "1010", "mouseup", "1")
    game.key("plus", "plus", "minus", "z", "z", "x", "Q", "F", "a", "space", delay_ms=20)
    # Pause, fire while paused, reset while paused, resume.
    game.key("p", delay_ms=20)
    game.xdotool("mousemove", "--window", w, "500", "300", "click", "--delay", "0", "1")
    game.key("r", "p", delay_ms=20)
    # A window one pixel high, then its size back; full screen and back.
    game.windowsize(400, 1)
    game.wait_until(lambda: game.geometry()[3] == 1, 10 * patience, what="a 1-pixel window")
    game.windowsize(800, 600)
    game.wait_until(lambda: game.geometry()[2:] == (800, 600), 10 * patience,
                    what="the window back at 800 x 600")
    game.key("f")
    game.wait_until(lambda: game.geometry()[2:] != (800, 600), 10 * patience,
                    what="full screen")
    game.key("f")
    game.wait_until(lambda: game.geometry()[2:] == (800, 600), 10 * patience,
                    what="the window back from full screen")
    game.key("r")
    game.wait_until(lambda: not ball_fault(game.screenshot(), BALL_RADIUS_800x600),
                    10 * patience, what="the ball drawn whole after the session")
    return game.quit(timeout=30 * patience)


def play(game, patience):
    """The short session; returns the program's exit status and, when the session broke off
    (the program died, or a deadline passed), why, having ended the program if it still ran."""
    try:
        return short_session(game, patience), None
    except (RuntimeError, TimeoutError) as broken:
        status = game.stop()
        return (status if status else -1), str(broken).splitlines()[0][:300]
