// Placeholder until the host implementation lands.
