# Executables.
