"""The harness of the tests of what ships: the agent inside a Wine prefix (the prefixes themselves
are tools.winekit's), staged installations, the scanner as a user starts it, and screenshots."""
