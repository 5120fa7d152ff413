"""The harness of the tests of what ships: Wine prefixes, the agent inside them, staged
installations, the scanner as a user starts it, and screenshots."""
