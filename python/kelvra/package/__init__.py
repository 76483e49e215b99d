"""Modules that the engine and Python rule actions share."""
