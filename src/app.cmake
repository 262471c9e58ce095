# The launcher executable.
