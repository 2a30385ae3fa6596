#pragma once

#include <string_view>

// The expressions that recognise attacks. Reports, and the allow rules that customers derived from
// them, depend on every character, slips included. The lengths guard against a stray edit.

namespace quorvel::policy::expressions {

inline constexpr std::string_view kLfi =
    R"~(((%(2((52)?e|%45)|(e0%8|c)0%ae|u(002e|2024)|%32(%45|E))|[.]){1,2}(([\\]?(%(2(5(2f|5c)|)~"
    R"~(%46|f)|c(0%(9v|af)|1%1c)|u(221[56]|002f)|%32(%46|F)|e0%80%af|1u|5c)|/)[\\]?)+)){2,}([\)~"
    R"~(w.]+([\\]|(%(2(5(2f|5c)|%46|f)|c(0%(9v|af)|1%1c)|u(221[56]|002f)|%32(%46|F)|e0%80%af|1)~"
    R"~(u|5c)|/))*)+)~";
static_assert(kLfi.size() == 270);

inline constexpr std::string_view kXxe =
    R"~(([<][!]|[+]ADwAIQ[-])DOCTYPE.*([<][!]|[+]ADwAIQ[-])ENTITY.*([>]|[+]AD4).*([>]|[+]AD4))~";
static_assert(kXxe.size() == 85);

inline constexpr std::string_view kCsvi =
    R"~(([=]|[-]|[+]|[@])([A-Z]+[(])?([Cc][Mm][Dd][|]([\\]?["'`])\s*[/][A-Za-z]\s+\w+.*[!][\\])~"
    R"~(?["'`]?[A-Z]{1,5}[0-9]|(([Dd]{2}[Ee]|[Hh][Yy][Pp][Ee][Rr][Ll][Ii][Nn][Kk]|[Ii][Ff][Ee])~"
    R"~([Rr]{2}[Oo][Rr]|[Ii][Mm][Pp][Oo][Rr][Tt][Xx][Mm][Ll]|[Ww][Ee][Bb][Ss][Ee][Rr][Vv][Ii][)~"
    R"~(Cc][Ee]|[A-Z]+)[(])+[\\]?["`']{0,2}(([Hh][Tt]|[Ff])[Tt][Pp][Ss]?[:][/]{2})?\w+([.]\w+))~"
    R"~({1,3}))~";
static_assert(kCsvi.size() == 350);

inline constexpr std::string_view kNosqli =
    R"~((mongodb([+]srv)?:/)|(db[.]((run|admin)command\s*[(]\s*[{])|((db[.]\w+|collection)[.]()~"
    R"~((remove|delete|insert|update|replace|find)((one|many)?(and(modify|delete|replace|updat)~"
    R"~(e))?)?|createIndex|aggregate|mapreduce|drop|distinct|bulkwrite)))|([[{]?(")?[$](((un)?)~"
    R"~(set)|(n(e|o(r|t))|and|or)|(eq|gte?|lte?|in|n(e|in))|(expr|jsonSchema|mod|regex|where|t)~"
    R"~(ext|all|elemmatch|size|comment|search|meta|exists|type)|(geo(intersects|within|metry)|)~"
    R"~((near|center)(spehere)?|box|m(ax|in)(distance)|polygon|uniquedocs)|bitsa(ll|ny)(set|cl)~"
    R"~(ear))((\\?")?[:]|[]]=)))~";
static_assert(kNosqli.size() == 539);

inline constexpr std::string_view kCmdi =
    R"~(;\s+(print)?env\s*([|]\s*base64|\s[#]|[>]\s*[/]tmp[/]\w)|;\s*cd\s+([/]|[.][.]\s*[;]\s*)~"
    R"~(cd\s+[.][.]\s*[;]\s*cd\s+)tmp\b|[>]\s?[/]tmp[/]\w|\bnode\s+[/]tmp[/]\w(\w|[-])*[.]js\b)~"
    R"~(|\bperl\s+[/]tmp[/]\w(\w|[-])*[.]pl\b|\bpython([23]([.][0-9])?)?\s+[/]tmp[/]\w(\w|[-]))~"
    R"~(*[.]pyc?\b|\b(c(a|u)t|tail|head|sed|grep|base64)\s+(([-]?[a-zA-Z0-9]{1,8}\s?|[-]{1,2}\)~"
    R"~(w{2,24}[=]?)(\w{1,32})?\s+){0,5}[/](tmp|var[/]task)([/]\w{1,32}){0,8}[/]\w{1,255}[.](j)~"
    R"~(a(va|r)|class|go|pyc?|js(on)?|xml|ya?ml|rb|sh|zip|tar)\b)~";
static_assert(kCmdi.size() == 486);

inline constexpr std::string_view kPythonCode =
    R"~(from\s[\w.]+\simport\s[\w.]+|os[.](system|popen|spawn[lpve]*)[(]|__import__\s*[(]\s*[')~"
    R"~("]|std[out|err]\s?=\s?(subprocess[.])?(PIPE|STDOUT)|subprocess[.](check_(output|call)|)~"
    R"~(run|Popen|call)[(]|pexpect[.](spawn|run)[(]|\bfabric[.]operations([.]local)?[(]|envoy[)~"
    R"~(.]run[(]|plumbum[.](cmd|local)[(]|shlex[.]split[(]|\bcommands[.]get(output)?(status)?[)~"
    R"~((]|\bshell_call[(]|Connection[(]['"]?\w+['"]?[)][.]run[(]|\blambda\s+[\w,]+\s*[:]|\bsh)~"
    R"~(ell\s?=\s?(True|False)|\bsys[.]executable|\b(eval|exec)\s*[(]\s*compile\s*[(]|[=]\s?bo)~"
    R"~(to3[.](client|resource)[(][']\w+['][)])~";
static_assert(kPythonCode.size() == 554);

inline constexpr std::string_view kNodeCode =
    R"~(\bconsole(\s+|[.])\s*log\s*[(`]|\brequire(\s+|[(])[\\'"A-Za-z0-9_.,`;()-]+\s*[,.;]?\s*)~"
    R"~((exec|spawn)?|\bprocess(\s+|[.])\s*(abort|on|exit|kill)\s*[(]|\b(child_process|fs)(\s+)~"
    R"~(|[.])\s*(spawn|exec|copy|append|write|open|(un)?link)(File)?(Sync)?|\b(set(Timeout|Int)~"
    R"~(erval)|eval)[(]|\bfunction(\s+|[(])[\\'"A-Za-z0-9_.,`;()-]+\s*[)]*\s*[{]|=\s?new\saws[)~"
    R"~(.][Ll]ambda[(])~";
static_assert(kNodeCode.size() == 358);

inline constexpr std::string_view kJavaCode =
    R"~((Runtime[.]getRuntime[(][)]|System[.]out[.]println|\bExecuteShellComand|\bnew\s(JavaIm)~"
    R"~(porter|((java[.])?((lang[.])?ProcessBuilder|(io[.])?File((Out|In)putStream|Reader)|(ne)~"
    R"~(t[.])?URLClassLoader)))|class([(][)])?[.]get(ClassLoader|Method)|PayloadRunner[.]run|i)~"
    R"~(mplements\sObjectPayload[<]|(import|package)\s+ysoserial[.]payloads|\bReflections[.](()~"
    R"~(s|g)et(Field(Value)?|FirstCtor)|createWith(out)?Constructor|newInstance)|\bInvokerTran)~"
    R"~(sformer[.]transform|InterceptionModelBuilder(\s|[.])(new)?builder|(import\s)?java[.]la)~"
    R"~(ng[.]reflect[.](Constructor|Field|Method|InvocationHandler)|(import\s)?javax[.]servlet)~"
    R"~([.](http|Servlet(Context|Request|Response))|\bgetConstructor[(][)][.]newInstance[(][)])~"
    R"~(|BypassGadget[.]class[.]getPackage|\bimport\s(org[.]reflections[.]Reflections|com[.]su)~"
    R"~(n[.]syndication[.]feed[.]impl[.]ObjectBean)))~";
static_assert(kJavaCode.size() == 818);

/// The earlier generation, which InputValidator uses.
namespace validator {

inline constexpr std::string_view kLfi =
    R"~(([\\]|(%(2(5(2f|5c)|%46|f)|c(0%(9v|af)|1%1c)|u(221[56]|002f)|%32(%46|F)|e0%80%af|1u|5c)~"
    R"~()|/))?((%(2((52)?e|%45)|(e0%8|c)0%ae|u(002e|2024)|%32(%45|E))|[.]){2}([\\]|(%(2(5(2f|5)~"
    R"~(c)|%46|f)|c(0%(9v|af)|1%1c)|u(221[56]|002f)|%32(%46|F)|e0%80%af|1u|5c)|/))){2,}([\w.]+)~"
    R"~(([\\]|(%(2(5(2f|5c)|%46|f)|c(0%(9v|af)|1%1c)|u(221[56]|002f)|%32(%46|F)|e0%80%af|1u|5c)~"
    R"~()|/))?)*)~";
static_assert(kLfi.size() == 352);

inline constexpr std::string_view kCmdi =
    R"~(curl\s+(((-[a-zA-Z0-9]\s+)|(--[a-zA-Z0-9_-]+\s+))(["']?[\w.:\/]+["']?\s+)?)*["']?(http)~"
    R"~(s?:\/\/)?[^\s'"]+["']?)~";
static_assert(kCmdi.size() == 108);

inline constexpr std::string_view kPythonCode =
    R"~(\bfrom\s[\w.]+\simport\s[\w.]+|os[.](system|popen|spawn[lpve]*)[(]|__import__\s*[(]\s*)~"
    R"~(['"]|std[out|err]=(subprocess[.])?(PIPE|STDOUT)|subprocess[.](check_(output|call)|run|)~"
    R"~(Popen|call)[(]|pexpect[.](spawn|run)[(]|fabric[.]operations([.]local)?[(]|envoy[.]run[)~"
    R"~((]|plumbum[.](cmd|local)[(]|shlex[.]split[(]|commands[.]get(output)?(status)?[(]|shell)~"
    R"~(_call[(]|Connection[(]['"]?\w+['"]?[)][.]run[(]|\blambda\s+[\w,]+\s*:|shell=(True|Fals)~"
    R"~(e)|sys[.]executable|\b(eval|exec)\s*[(]\s*compile\s*[(])~";
static_assert(kPythonCode.size() == 485);

inline constexpr std::string_view kJavaCode =
    R"~((Runtime[.]getRuntime[(][)]|System[.]out[.]println|ExecuteShellComand|\bnew\s(JavaImpo)~"
    R"~(rter|((java[.])?((lang[.])?ProcessBuilder|(io[.])?File((Out|In)putStream|Reader)|(net[)~"
    R"~(.])?URLClassLoader)))))~";
static_assert(kJavaCode.size() == 194);

inline constexpr std::string_view kNodeCode =
    R"~(\bconsole[.]log\s*[(]|\brequire\s*[(]\s*['"]\w+['"][)][,.;](exec|spawn)?|\bprocess\s*[)~"
    R"~(.]\s*(abort|on|exit|kill)\s*[(]|\b(child_process|fs)\s*[.]\s*(spawn|exec|copy|append|w)~"
    R"~(rite|open|(un)?link)(File)?(Sync)?|setTimeout[(]|setInterval[(]|eval[(])~";
static_assert(kNodeCode.size() == 243);

}  // namespace validator
}  // namespace quorvel::policy::expressions
