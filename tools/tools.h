// Address and mask tools for shell scripts: `service <tool> main <words>`.
#pragma once

int ipfmt_main(int argc, char** argv);
int getipmask_main(int argc, char** argv);
int getmask_main(int argc, char** argv);
