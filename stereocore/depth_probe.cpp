// Filled in with its piece of the core.
