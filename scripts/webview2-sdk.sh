#!/usr/bin/env bash
# Restores the web view SDK for the Windows window (headers, the x64 loader DLL
# and its licence) from NuGet into build/webview2-sdk. One pinned version whose
# package is checked against a SHA-256; nothing of it is ever committed.
# Safe to run again: a stamp naming the version skips the work.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

version=1.0.3719.77
sha256=2f6be3a10a1a8d6d1fde986af4131dab344f8181fffe75590824e0f4b037ed73
out=${1:-build/webview2-sdk}
stamp="$out/.restored-$version"

[[ -f $stamp ]] && exit 0

if ! command -v dotnet >/dev/null 2>&1; then
  echo "webview2-sdk: the .NET SDK (dotnet) is needed to restore Microsoft.Web.WebView2 from NuGet" >&2
  exit 1
fi

work="$out/restore"
rm -rf "$out"
mkdir -p "$work"
# A project that only downloads the package: nothing is built from it.
cat >"$work/restore.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
    <DisableImplicitNuGetFallbackFolder>true</DisableImplicitNuGetFallbackFolder>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
EOF
dotnet restore "$work/restore.csproj" --packages "$work/packages" --nologo -v quiet

pkg="$work/packages/microsoft.web.webview2/$version"
nupkg="$pkg/microsoft.web.webview2.$version.nupkg"
actual=$(sha256sum "$nupkg" | cut -d' ' -f1)
if [[ $actual != "$sha256" ]]; then
  echo "webview2-sdk: $nupkg has SHA-256 $actual, expected $sha256" >&2
  exit 1
fi

mkdir -p "$out/include" "$out/x64"
cp "$pkg/build/native/include/WebView2.h" "$pkg/build/native/include/WebView2EnvironmentOptions.h" "$out/include/"
cp "$pkg/build/native/x64/WebView2Loader.dll" "$out/x64/"
# The loader DLL travels inside glimsor.exe; its licence travels with it.
cp "$pkg/LICENSE.txt" "$out/LICENSE.txt"
grep -q 'Copyright (C) Microsoft Corporation' "$out/LICENSE.txt" || {
  echo "webview2-sdk: the package's LICENSE.txt is not the notice this build expects; check it" >&2
  exit 1
}
rm -rf "$work"
echo "$version" >"$stamp"
echo "webview2-sdk: Microsoft.Web.WebView2 $version in $out"
