#pragma once

#include "admin/AdminJson.h"

// The login (POST "/v2/login") and the change of the web login and password
// (PUT "/v2/login/settings").
class AuthenticationRequestProcessor
{
public:
    static Http::ResponseData checkLoginData(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData changeLoginData(const Http::Request& request, const AdminParams& params);
};
