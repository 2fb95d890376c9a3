#pragma once

#include "admin/AdminJson.h"

// Notification subscriptions (event type and subscriber address) over the
// administration API.
class SubscriptionsRequestProcessor
{
public:
    static Http::ResponseData getSubscriptionsList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData addSubscription(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData removeSubscriptions(const Http::Request& request, const AdminParams& params);
};
