#pragma once

// The settings that the event data access reads, in one place.
namespace EventsSettingsAccess {
// "EventsSettings/lifetime": hours for which delivered events stay stored.
int eventLifetimeHours();
} // namespace EventsSettingsAccess
