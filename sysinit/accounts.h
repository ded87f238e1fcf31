// The system account files and the administrator credentials.
#pragma once

// Writes /tmp/etc/passwd and /tmp/etc/group from `http_passwd` and creates
// the run-time directories other daemons expect.
int start_mkfiles();
// `service setpasswd main`: rewrites the account files.
int setpasswd_main(int argc, char** argv);
// `service setuserpasswd main <user> <password>`: stores both in MD5-crypt
// form and rewrites the account files; 22 on a usage error.
int setuserpasswd_main(int argc, char** argv);
