"""Prints where Debian's python3 looks for the packages of an install prefix:
/usr/lib/python3/dist-packages for /usr, /usr/local/lib/python3.X/dist-packages
for /usr/local, the plain prefix scheme elsewhere.

usage: package_dir.py PREFIX
"""
import sys
import sysconfig

prefix = sys.argv[1]
schemes = sysconfig.get_scheme_names()
if prefix == "/usr" and "deb_system" in schemes:
    path = sysconfig.get_path("purelib", "deb_system")
elif prefix == "/usr/local" and "posix_local" in schemes:
    path = sysconfig.get_path("purelib", "posix_local")
else:
    path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
print(path, end="")
