// Filled in by the configuration.
